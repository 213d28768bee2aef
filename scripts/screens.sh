#!/usr/bin/env bash
# Pictures of the server's windows for the documentation, rendered from the real widgets on Qt's
# offscreen platform (no display needed) into docs/screens/: main-window.png, about.png, setup.png,
# lane-setup.png and lane-edit.png. Nothing is started: no port is opened, no network is reached.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target screens_cli

QT_QPA_PLATFORM=offscreen build/default/tools/screens/screens docs/screens
