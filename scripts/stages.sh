# Stage times for scripts/test.sh (sourced by the scripts it runs). When QUORVEN_STAGE_TIMES
# names a file, each timed stage appends one line to it: its name, its wall time and the
# processor time of everything it ran (user + system, in seconds), separated by tabs. The
# processor time hardly changes with other work on the machine: divided by the job count it
# tells what the stage costs on a machine of its own. Without the file nothing is recorded.

# stage_clock: sets stage_clock_value to "wall children-cpu" in seconds. It must run in the
# calling shell, never in $(...) or a pipe: `times` there would count a fresh subshell's children.
stage_clock() {
  local wall="${EPOCHREALTIME:-$(date +%s.%N)}" user="0m0s" sys="0m0s" scratch
  if [ -n "${QUORVEN_STAGE_TIMES:-}" ]; then
    scratch="$QUORVEN_STAGE_TIMES.$$"
    times >"$scratch" && { read -r _ _ && read -r user sys; } <"$scratch"
    rm -f "$scratch"
  fi
  stage_clock_value="$(awk -v w="$wall" -v u="$user" -v s="$sys" 'BEGIN {
    split(u, a, "m"); split(s, b, "m"); printf "%s %.2f", w, a[1] * 60 + a[2] + b[1] * 60 + b[2] }')"
}

# stage_done NAME START: records NAME as having taken from START (a stage_clock_value) until now.
stage_done() {
  [ -n "${QUORVEN_STAGE_TIMES:-}" ] || return 0
  stage_clock
  awk -v name="$1" -v a="$2" -v b="$stage_clock_value" 'BEGIN {
    split(a, from, " "); split(b, to, " ")
    printf "%s\t%.1f\t%.1f\n", name, to[1] - from[1], to[2] - from[2] }' >>"$QUORVEN_STAGE_TIMES"
}

# timed NAME COMMAND...: runs the command, records its time also when it fails, and returns
# its exit status.
timed() {
  local name="$1" start status=0
  shift
  stage_clock
  start="$stage_clock_value"
  "$@" || status=$?
  stage_done "$name" "$start"
  return "$status"
}

# stage_report: prints the recorded stages and their sums as a table.
stage_report() {
  [ -n "${QUORVEN_STAGE_TIMES:-}" ] && [ -s "$QUORVEN_STAGE_TIMES" ] || return 0
  awk -F '\t' '
    { name[NR] = $1; wall[NR] = $2; cpu[NR] = $3; total += $2; totalCpu += $3
      if (length($1) > width) width = length($1) }
    END {
      printf "[time] %-*s %9s %9s\n", width, "stage", "wall s", "cpu s"
      for (i = 1; i <= NR; ++i) printf "[time] %-*s %9.1f %9.1f\n", width, name[i], wall[i], cpu[i]
      printf "[time] %-*s %9.1f %9.1f  (%d min %d s)\n", width, "all stages", total, totalCpu, int(total / 60), int(total) % 60
    }' "$QUORVEN_STAGE_TIMES"
}
