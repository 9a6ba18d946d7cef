#!/usr/bin/env bash
# Installs what is needed, builds quenfel twice (optimised, and with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs the whole test
# suite against each build. Run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)

echo "== build (RelWithDebInfo)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENFEL_WERROR=ON >/dev/null
ninja -C build -j"$jobs"

echo "== build (address + undefined sanitizers)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUENFEL_SANITIZE=ON -DQUENFEL_WERROR=ON >/dev/null
ninja -C build-asan -j"$jobs"

status=0
echo "== tests (RelWithDebInfo)"
(cd build && ctest --output-on-failure -j"$jobs") || status=1
echo "== tests (address + undefined sanitizers)"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure -j"$jobs") || status=1
exit "$status"
