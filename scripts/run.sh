#!/usr/bin/env bash
# Builds Pandrel (optimised) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPANDREL_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target pandrel
exec build/release/app/pandrel "$@"
