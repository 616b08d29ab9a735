# Sourced by the scripts that run the program on the disk tests' disks. They
# set exe (the program), disks (the folder it runs in), run (what it runs
# under; may be empty), failures=0 and may set never (texts, such as keys,
# that no output may show).
# check NAME STATUS STDOUT-PATTERN STDERR-PATTERN -- ARGS...
check() {
    local name=$1 status=$2 out=$3 err=$4
    shift 5
    local got_out got_err got_status errors
    errors="$disks/../$(basename "$0" .sh).err"
    got_out=$(cd "$disks" && "${run[@]}" "$exe" "$@" 2>"$errors")
    got_status=$?
    got_err=$(cat "$errors")
    local secret
    for secret in "${never[@]-}"; do
        if [[ -n $secret && $got_out$got_err == *"$secret"* ]]; then
            printf 'FAIL %s: its output shows a key\n' "$name"
            failures=$((failures + 1))
            return
        fi
    done
    if [[ $got_status != "$status" || ! $got_out =~ $out || ! $got_err =~ $err ]]; then
        printf 'FAIL %s: status %s, stdout [%s], stderr [%s]\n' "$name" "$got_status" "$got_out" "$got_err"
        failures=$((failures + 1))
    else
        printf 'ok   %s\n' "$name"
    fi
}
