# What the load scripts share; sourced by them, from the project's root.

# build_release TARGET...: builds TARGETs of the release configuration in $build (build/load, or $BUILD_DIR),
# configured first when it is missing.
build_release() {
  build=${BUILD_DIR:-build/load}
  if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTILE_BUILD_TESTS=OFF \
      -DVANTILE_BUILD_FUZZERS=OFF -DVANTILE_PARTS="base;service" >/dev/null
  fi
  cmake --build "$build" -j2 --target "$@" >/dev/null
}

# start_chartd PREFIX CHARTD [OPTION...]: starts CHARTD on a free port of 127.0.0.1, its standard output and
# error in PREFIX.out and PREFIX.err, and sets pid and port (the caller's, when it has them as locals); exits
# 1 with its error when it does not start within 5 s. CHARTD runs under the command in the array
# chartdLauncher when there is one (taskset, say).
start_chartd() {
  local prefix=$1 program=$2 line=
  shift 2
  ${chartdLauncher[@]+"${chartdLauncher[@]}"} "$program" --listen 127.0.0.1:0 "$@" >"$prefix.out" 2>"$prefix.err" &
  pid=$!
  for _ in $(seq 100); do
    line=$(head -n1 "$prefix.out" 2>/dev/null || true)
    [[ $line == listening* ]] && break
    sleep 0.05
  done
  port=${line##*:}; port=${port%%/*}
  [[ $port =~ ^[0-9]+$ ]] || { echo "vantile-chartd did not start: $(cat "$prefix.err")" >&2; exit 1; }
}

# The heavy chart's data: 1,270 bytes of text, which fit a QR Code at level H only as version 39.
heavyData=$(printf 'the+quick+brown+fox+jumps+over+the+lazy+dog+%.0s' $(seq 30) | head -c 1270)
