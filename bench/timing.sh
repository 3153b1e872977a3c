# Timing helpers for the benchmark scripts, sourced by them: each command runs $runs times under
# /usr/bin/time, its output to /dev/null, the measurements going to the file $measurements.

# One line per run: elapsed seconds, user + system seconds, peak RSS in KiB.
measure() {
  /usr/bin/time -f '%e %U %S %M' -o "$measurements" -a "$@" >/dev/null
}

# Median of field $1 (1 elapsed, 2 CPU, 3 peak RSS in MiB) over the runs in $measurements.
median() {
  awk -v field="$1" '{ cpu = $2 + $3; v = field == 1 ? $1 : field == 2 ? cpu : $4 / 1024; print v }' \
    "$measurements" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# Runs the command $runs times; sets elapsed, cpu and rss (MiB) to the medians.
timed() {
  : >"$measurements"
  for ((run = 0; run < runs; ++run)); do measure "$@"; done
  elapsed=$(median 1)
  cpu=$(median 2)
  rss=$(median 3)
}

mib() {
  awk -v bytes="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", bytes / 1048576 }'
}

# "met" or "MISSED" for value $1 against the limit $2 (at most).
verdict() {
  awk -v value="$1" -v limit="$2" 'BEGIN { print (value <= limit ? "met" : "MISSED") }'
}

