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

# Peak resident memory in kilobytes of one run; its exit status.
peak_kb() {
  local code=0
  /usr/bin/time -f '%M' -o "$work/peak" "$@" >"$work/out" || code=$?
  tail -1 "$work/peak"  # after "Command exited with non-zero status N"
  return $code
}
