#!/usr/bin/env bash
# One command on a fresh machine: install, build and run the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

echo "== release build"
scripts/build.sh build
echo "== release tests"
(cd build && xvfb-run -a ctest --output-on-failure --timeout 600 -j "$(nproc)")
