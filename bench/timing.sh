# Sourced by the whole-process timing scripts; they set `runs` and `work`.

# Median wall time in milliseconds of a command over $runs runs; its output
# goes to a file, not /dev/null (grep stops at the first match when writing
# to /dev/null). The command in the array `before_each`, when set, runs
# before each timed run, untimed.
median_ms() {
  local times=()
  for ((i = 0; i < runs; i++)); do
    if [[ -n ${before_each[*]-} ]]; then "${before_each[@]}"; fi
    local start end
    start=$(date +%s%N)
    "$@" >"$work/out"
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]/1000}'
}

# Best wall time in milliseconds of a command over $runs runs: what it costs
# when nothing else on the machine gets in its way.
best_ms() {
  local best=
  for ((i = 0; i < runs; i++)); do
    local start end
    start=$(date +%s%N)
    "$@" >"$work/out"
    end=$(date +%s%N)
    if [[ -z $best || $((end - start)) -lt $best ]]; then best=$((end - start)); fi
  done
  awk -v ns="$best" 'BEGIN {printf "%.2f", ns / 1e6}'
}

# Peak resident memory in kilobytes of one run; its exit status.
peak_kb() {
  local code=0
  /usr/bin/time -f '%M' -o "$work/peak" "$@" >"$work/out" || code=$?
  tail -1 "$work/peak"  # after "Command exited with non-zero status N"
  return $code
}

# bytes_read FILE COMMAND...: the bytes COMMAND reads from FILE, by its system
# calls (strace), whether it opens FILE by the name given or by its full path.
bytes_read() {
  local file=$1
  shift
  strace -f -e trace=openat,close,read,pread64 -o "$work/trace" "$@" >"$work/out" 2>&1
  awk -v name="$file" -v full="$(realpath "$file")" '
    /openat\(/ && $NF ~ /^[0-9]+$/ {
      if (index($0, "\"" name "\"") || index($0, "\"" full "\"")) fd[$NF] = 1; else delete fd[$NF] }
    /^[0-9]+ +(read|pread64)\(/ {
      split($2, call, "("); sub(/,.*/, "", call[2])
      if (call[2] in fd && $NF > 0) total += $NF }
    END {print total + 0}' "$work/trace"
}

# fixtures SCRIPT ARGS...: the disk tests' fixtures, made as their tests make them.
fixtures() {
  local code=0
  bash "tests/disk/$1" "${@:2}" >"$work/made" 2>&1 || code=$?
  if [ "$code" = 77 ]; then
    echo "SKIP: $(tail -1 "$work/made")"
    exit 0
  elif [ "$code" != 0 ]; then
    cat "$work/made"
    exit 1
  fi
}
