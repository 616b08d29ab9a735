# Sourced by the disk tests that run the program: `check` runs "$exe" in the
# folder "$where" through the command in "${run[@]}" (none, runuser, timeout)
# and counts what differs in "$failures".
failures=0
# check NAME STATUS STDOUT-PATTERN STDERR-PATTERN -- ARGS...
check() {
    local name=$1 status=$2 out=$3 err=$4
    shift 5
    local got_out got_err got_status errors
    errors=$(mktemp)
    got_out=$(cd "$where" && "${run[@]}" "$exe" "$@" 2>"$errors")
    got_status=$?
    got_err=$(cat "$errors")
    rm -f "$errors"
    if [[ $got_status != "$status" || ! $got_out =~ $out || ! $got_err =~ $err ]]; then
        printf 'FAIL %s: status %s, stdout [%s], stderr [%s]\n' "$name" "$got_status" "$got_out" "$got_err"
        failures=$((failures + 1))
    else
        printf 'ok   %s\n' "$name"
    fi
}
