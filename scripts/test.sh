#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer, benchmarks included, and runs all
# tests, among them each benchmark once on a tiny input (ctest label "bench").
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
jobs=${PANDREL_JOBS:-$(nproc)}  # fewer on a machine shared with others

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPANDREL_SANITIZE=ON -DPANDREL_WERROR=ON -DPANDREL_BUILD_BENCH=ON \
  -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build build/test -j "$jobs"

export QT_QPA_PLATFORM=offscreen
# The leak check's own tracking of dynamically loaded thread-local storage (gcc 12's runtime on glibc 2.36)
# can misread a block of a loaded plugin and crash the check itself ("Tracer caught signal 11") after every
# test has passed. Without that tracking a pointer kept only there would be reported, never hidden.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
summary=$(mktemp)
ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 1500 | tee "$summary"

# Short fuzz runs of the libFuzzer targets, when clang is there to build them.
if [ -d fuzz ] && [ -n "$(ls fuzz/*.cpp 2>/dev/null)" ] && command -v clang++-14 >/dev/null; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPANDREL_BUILD_FUZZ=ON -DPANDREL_BUILD_APP=OFF -DPANDREL_BUILD_TESTS=OFF -DPANDREL_BUILD_BENCH=OFF >/dev/null
  cmake --build build/fuzz -j "$jobs"
  for target in build/fuzz/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus=$(mktemp -d)
    echo "Fuzzing $name for 60 s"
    log=$(mktemp)
    seeds="fuzz/corpus/${name#fuzz_}"
    # A repair reads what loading and reading do: their seeds are its own.
    [ "$name" = fuzz_repair ] && seeds="fuzz/corpus/dir fuzz/corpus/read"
    # shellcheck disable=SC2086  # one folder or several, none with a space
    if ! "$target" -max_total_time=60 -rss_limit_mb=2048 -timeout=10 "$corpus" $seeds >"$log" 2>&1; then
      tail -n 60 "$log"
      echo "$name found a failure"
      exit 1
    fi
    tail -n 1 "$log"
    rm -rf "$corpus" "$log"
  done
fi

# The test summary closes the run, so it is what a reader of the log sees last.
echo
tail -n 3 "$summary"
rm -f "$summary"
