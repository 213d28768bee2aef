#!/usr/bin/env bash
# From a fresh clone on Debian 12: installs the dependencies, builds, and runs the whole test suite
# three times: in the release build, under AddressSanitizer and UndefinedBehaviorSanitizer, and under
# ThreadSanitizer; then the Debian package (made, checked, and as root installed, run and purged);
# then the fuzz targets for a short time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)
for preset in default asan tsan; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
bash scripts/package-test.sh
bash scripts/fuzz.sh
