#!/usr/bin/env bash
# One command on a fresh machine: install, build and start the standalone program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -DTALVO_BUILD_TESTS=OFF
exec build/TalvoLite_artefacts/Release/Standalone/TalvoLite
