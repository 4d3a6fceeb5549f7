# Sourced by bench/ui/run-startup-bench, run-cold-start-bench and run-batch-bench: a vantile-chartd of
# their own, and the timing of a window's start-up to its first paint.

# Starts $1 (a vantile-chartd) on a free loopback port in the background, its process id in service_pid
# (the caller's EXIT trap stops it), and sets service_address to where it listens ("http://127.0.0.1:PORT/
# chart") once it says so; gives up after 10 s.
start_chart_service() {
  local log
  log=$(mktemp)
  "$1" --listen 127.0.0.1:0 >"$log" 2>/dev/null &
  service_pid=$!
  service_address=
  for _ in $(seq 1 100); do  # up to 10 s
    service_address=$(sed -n '1s|^listening on \(http://[^ ]*\)$|\1|p' "$log")
    [[ -n $service_address ]] && break
    sleep 0.1
  done
  rm -f "$log"
  [[ -n $service_address ]] || { echo "vantile-chartd did not say where it listens" >&2; exit 1; }
}

# Microseconds from launching the program to its report of the first paint (its one line of output).
time_run() {
  local start painted
  start=$(date +%s%N)
  painted=$("$@" 2>/dev/null) || { echo "failed: $*" >&2; exit 1; }
  [[ $painted =~ ^[0-9]+$ ]] || { echo "no paint reported by $*" >&2; exit 1; }
  echo $(( (painted - start) / 1000 ))
}

# The median, mean and least of the times (microseconds, one a line) on standard input, in milliseconds.
summary() { sort -n | awk '{ v[NR] = $1; sum += $1 } END { printf "median %.1f ms  mean %.1f ms  min %.1f ms", v[int((NR + 1) / 2)] / 1000, sum / NR / 1000, v[1] / 1000 }'; }

# The median of the times in the file $1.
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
