#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests, the sanitizer run and the fuzz run need
# (clang, which is clang 14, with libclang-rt-14-dev, which holds libFuzzer), and the font that the
# windows' pictures are drawn with on Qt's offscreen platform; dpkg-dev computes the package's
# library dependencies and systemd checks its unit (it is not started as the init system).
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libssl-dev
  qt6-base-dev fonts-dejavu-core
  libinih-dev libsystemd-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  locales
  dpkg-dev systemd
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
