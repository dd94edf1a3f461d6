#!/usr/bin/env bash
# Takes every benchmark row and writes the figures table that bench/README.md quotes whole: what was built
# (commit, compiler and flags, zlib, libdeflate and the peers' versions, cores) and, beside each benchmark, the
# load average before and after it. A row of that table is only ever changed by running this again.
#
#   bench/take_figures.sh BUILD_DIR [OUTPUT.md] [-- options for every benchmark, e.g. --rounds 3 --cpus 6,7]
#
# BUILD_DIR is a Release build with the benchmarks (-DCMAKE_BUILD_TYPE=Release -DPANDREL_BUILD_BENCH=ON).
set -uo pipefail

build=${1:?usage: take_figures.sh BUILD_DIR [OUTPUT.md] [-- benchmark options]}
shift
out=/dev/stdout
if [ $# -gt 0 ] && [ "$1" != "--" ]; then out=$1; shift; fi
[ "${1:-}" = "--" ] && shift
options=("$@")

source_dir=$(cd "$(dirname "$0")/.." && pwd)
cache="$build/CMakeCache.txt"
[ -f "$cache" ] || { echo "no CMakeCache.txt in $build" >&2; exit 2; }
setting() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
build_type=$(setting CMAKE_BUILD_TYPE)
[ "$build_type" = Release ] || echo "warning: $build is a $build_type build, not Release" >&2

first_line() { "$@" 2>&1 | sed -n '/./{p;q}'; }
package() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo "not installed"; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

commit=$(git -C "$source_dir" rev-parse --short=12 HEAD)
git -C "$source_dir" diff --quiet HEAD -- 2>/dev/null || commit="$commit (with uncommitted changes)"
compiler=$(setting CMAKE_CXX_COMPILER)
flags="$(setting CMAKE_CXX_FLAGS) $(setting "CMAKE_CXX_FLAGS_$(echo "$build_type" | tr a-z A-Z)")"

{
  echo "Taken $(date -u '+%Y-%m-%d %H:%M UTC') by \`bench/take_figures.sh\`, commit $commit."
  echo
  echo "- build: $build_type, $(first_line "$compiler" --version), flags \`$(echo $flags)\`"
  echo "- libraries: zlib $(package zlib1g), libdeflate $(package libdeflate0)"
  echo "- peers: $(first_line unzip -v | sed 's/ by .*//; s/,$//'); $(zip -v 2>&1 | sed -n 's/^This is \(Zip [0-9.]*\).*/\1/p');" \
       "$(first_line 7zz | sed 's/ : .*//; s/^ *//'); $(first_line openssl version | sed 's/ (.*//');" \
       "$(first_line /usr/bin/python3 --version); $(first_line vipsthumbnail --version)"
  echo "- machine: $(nproc --all) cores ($(sed -n 's/^model name[^:]*: //p;' /proc/cpuinfo | head -1)), $(uname -sr)"
  # The AES and SHA rows (bench_crypto, bench_aes) run on these instructions where the processor has them.
  cpu_flags=" $(sed -n 's/^flags[^:]*: //p' /proc/cpuinfo | head -1) "
  has() { case "$cpu_flags" in *" $1 "*) echo yes ;; *) echo no ;; esac; }
  echo "- processor instructions: AES $(has aes), SHA $(has sha_ni), AVX2 $(has avx2)"
  echo "- benchmark options: ${options[*]:-(none)}"
  echo
} > "$out"

status=0
for name in bench_dir bench_read bench_write bench_volumes bench_whole bench_commit bench_thumbnails bench_aes bench_crypto; do
  program="$build/bench/$name"
  if [ ! -x "$program" ]; then
    echo "\`$name\` is not built." >> "$out"
    echo >> "$out"
    continue
  fi
  before=$(load)
  echo "running $name (load $before) ..." >&2
  table=$(mktemp)
  "$program" "${options[@]}" > "$table" || { status=1; echo "$name failed" >&2; }
  after=$(load)
  {
    echo "### \`$name\` (load average before $before, after $after)"
    echo
    cat "$table"
  } >> "$out"
  rm -f "$table"
done
exit $status
