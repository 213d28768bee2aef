#!/usr/bin/env bash
# The Debian package from the default build: made with CPack, its contents and control files checked
# against the expected lists. As root (or with password-less sudo) it is then installed on this
# machine: the system user, the settings file's group, the folders (the lock folder among them) and
# the enabled unit are checked, the installed server runs as its user against the demonstration
# simulators (through the unit where systemd runs, else directly) and stops in order, and the package
# is purged again. Whatever fails, the trap purges what this script installed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bin=build/default

echo "== package"
cmake --preset default >/dev/null
cmake --build --preset default --target quenfold quenfold_icons hostsim_cli deploysim_cli possim_cli
rm -f "$bin"/quenfold_*.deb
(cd "$bin" && cpack -G DEB >/dev/null)
debs=("$bin"/quenfold_*.deb)
deb=${debs[0]}
echo "made $deb"

fail() { echo "package-test: $*" >&2; exit 1; }

expected_contents=$(cat <<'LIST'
-rw-r----- ./etc/quenfold/quenfold.ini
-rw-r--r-- ./lib/systemd/system/quenfold.service
-rw-r--r-- ./usr/lib/tmpfiles.d/quenfold.conf
-rw-r--r-- ./usr/share/applications/quenfold.desktop
-rw-r--r-- ./usr/share/doc/quenfold/README.md
-rw-r--r-- ./usr/share/icons/hicolor/16x16/apps/quenfold.png
-rw-r--r-- ./usr/share/icons/hicolor/32x32/apps/quenfold.png
-rw-r--r-- ./usr/share/icons/hicolor/48x48/apps/quenfold.png
-rw-r--r-- ./usr/share/icons/hicolor/64x64/apps/quenfold.png
-rwxr-xr-x ./usr/bin/quenfold
LIST
)
contents=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $1, $6}' | sort)
if [ "$contents" != "$(sort <<<"$expected_contents")" ]; then
  diff <(sort <<<"$expected_contents") <(echo "$contents") || true
  fail "the package's files differ from the expected list"
fi
[ "$(dpkg-deb --info "$deb" conffiles)" = "/etc/quenfold/quenfold.ini" ] || fail "conffiles is not the settings file alone"
depends=$(dpkg-deb --field "$deb" Depends)
for lib in adduser init-system-helpers libsystemd0 libssl3 libinih1 libqt6widgets6; do
  grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
for script in postinst prerm postrm; do
  dpkg-deb --info "$deb" "$script" | sh -n || fail "$script is no valid shell script"
done
echo "contents, conffiles, dependencies and maintainer scripts as expected"

# The install step needs root.
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  sudo=(sudo -n)
else
  echo "== install: skipped (not root, and sudo asks for a password)"
  exit 0
fi
if dpkg-query -W -f='${Status}' quenfold 2>/dev/null | grep -q "install ok installed"; then
  echo "== install: skipped (a quenfold package is already installed here and stays as it is)"
  exit 0
fi

systemd_runs=false
[ -d /run/systemd/system ] && systemd_runs=true
user_existed=false
getent passwd quenfold >/dev/null && user_existed=true
work=$(mktemp -d /tmp/quenfold-package.XXXXXX)
chmod 755 "$work"
pids=()
dropin=/run/systemd/system/quenfold.service.d
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  "${sudo[@]}" rm -rf "$dropin"
  if dpkg-query -W quenfold >/dev/null 2>&1; then
    "${sudo[@]}" dpkg --purge quenfold >/dev/null || echo "package-test: dpkg --purge quenfold failed" >&2
  fi
  if ! $user_existed && getent passwd quenfold >/dev/null; then
    "${sudo[@]}" deluser --system quenfold >/dev/null 2>&1 || true
    "${sudo[@]}" delgroup --system quenfold >/dev/null 2>&1 || true
  fi
  "${sudo[@]}" rm -rf "$work"
}
trap cleanup EXIT

echo "== install"
"${sudo[@]}" dpkg -i "$deb" >/dev/null
expect_stat() {  # path, "mode owner:group"
  local got
  got=$(stat -c '%a %U:%G' "$1")
  [ "$got" = "$2" ] || fail "$1 is $got, not $2"
}
IFS=: read -r _ _ uid _ _ home shell < <(getent passwd quenfold) || fail "no user quenfold"
[ "$uid" -lt 1000 ] || fail "quenfold is no system user (uid $uid)"
[ "$home" = /var/lib/quenfold ] || fail "quenfold's home is $home"
case "$shell" in */nologin | */false) ;; *) fail "quenfold may log in ($shell)" ;; esac
getent group quenfold >/dev/null || fail "no group quenfold"
expect_stat /etc/quenfold/quenfold.ini "640 root:quenfold"
expect_stat /var/lib/quenfold "700 quenfold:quenfold"
expect_stat /var/log/quenfold "750 quenfold:quenfold"
expect_stat /lib/systemd/system/quenfold.service "644 root:root"
expect_stat /usr/lib/tmpfiles.d/quenfold.conf "644 root:root"
# The lock folder: only root and the service's group may make or hold the server's locks.
expect_stat /run/lock/quenfold "1770 root:quenfold"
[ -L /etc/systemd/system/multi-user.target.wants/quenfold.service ] || fail "the unit is not enabled"
if command -v systemd-analyze >/dev/null; then
  verify=$(systemd-analyze verify /lib/systemd/system/quenfold.service 2>&1) || fail "systemd-analyze verify: $verify"
  [ -z "$verify" ] || fail "systemd-analyze verify: $verify"
fi
echo "user, settings file, folders and the enabled unit in place"

source scripts/demo-simulators.sh
write_demo_settings /var/lib/quenfold 19643 19644
start_demo_simulators 19643 19644
# The service's group reads the settings and the CA.
"${sudo[@]}" chgrp quenfold "$work/quenfold.ini" "$work/pki/ca.pem"
"${sudo[@]}" chmod 640 "$work/quenfold.ini"
"${sudo[@]}" chmod 644 "$work/pki/ca.pem"
chmod 755 "$work/pki"

possim=("$root/$bin/tools/possim/possim" --config "$work/quenfold.ini" --host 127.0.0.1 --port 9100)
pw=(--password "demo pass 6")
log_has() { "${sudo[@]}" sh -c 'cat /var/log/quenfold/KORVANE_LOGS/*.log' | tr -d '\r' | grep -F "$1" >/dev/null; }

if $systemd_runs; then
  echo "== the unit against the simulators"
  # A runtime drop-in points the unit at the demonstration settings; the installed file stays untouched.
  "${sudo[@]}" mkdir -p "$dropin"
  printf '[Service]\nEnvironment=QUENFOLD_CONFIG=%s\n' "$work/quenfold.ini" | "${sudo[@]}" tee "$dropin/demo.conf" >/dev/null
  "${sudo[@]}" systemctl daemon-reload
  # Returns once the server has told systemd that its client interface is up.
  "${sudo[@]}" systemctl start quenfold.service
  "${possim[@]}" login "${pw[@]}"
  "${possim[@]}" send Sale "${pw[@]}"
  "${sudo[@]}" systemctl stop quenfold.service
  result=$(systemctl show -p Result --value quenfold.service)
  [ "$result" = success ] || fail "the unit ended with $result"
else
  echo "== the installed server as its user against the simulators (systemd is not running here)"
  "${sudo[@]}" install -d -o quenfold -g quenfold -m 0700 "$work/run"
  (cd /var/log/quenfold && exec "${sudo[@]}" setpriv --reuid=quenfold --regid=quenfold --init-groups \
    env -i PATH=/usr/bin:/bin HOME=/var/lib/quenfold QUENFOLD_CONFIG="$work/quenfold.ini" \
    XDG_RUNTIME_DIR="$work/run" /usr/bin/quenfold /started_as_service) &
  server=$!
  pids+=($server)
  wait_for_client_port || fail "the installed server does not listen on port 9100"
  "${possim[@]}" login "${pw[@]}"
  "${possim[@]}" send Sale "${pw[@]}"
  "${sudo[@]}" kill -TERM "$server" 2>/dev/null || kill -TERM "$server"
  wait "$server" || fail "the server ended with status $?"
fi
log_has "Interfaces initialized successfully." || fail "the log has no start of the interfaces"
log_has "Interfaces Stopped." || fail "the log has no stop in order"
log_has "Server Shutdown" || fail "the log has no shutdown"
[ -f /run/lock/quenfold/VrmBrackmooreTCPIP_GIFT_SERVICE.lock ] || fail "the service's lock is not in /run/lock/quenfold"
# The data folder holds the settings store and the key container, and nothing else.
data=$("${sudo[@]}" ls -A /var/lib/quenfold | sort | tr '\n' ' ')
[ "$data" = "CakfsptpHutwexmtfzPI_Minb{5B90997E7KZ92f897834294P4095W3M7}.pem settings.store " ] ||
  fail "/var/lib/quenfold holds: $data"
echo "the server started, served a sale and stopped in order"

echo "== purge"
"${sudo[@]}" dpkg --purge quenfold >/dev/null
for gone in /lib/systemd/system/quenfold.service /etc/quenfold /var/lib/quenfold /var/log/quenfold \
  /etc/systemd/system/multi-user.target.wants/quenfold.service /usr/lib/tmpfiles.d/quenfold.conf /run/lock/quenfold; do
  [ ! -e "$gone" ] || fail "$gone is left after the purge"
done
echo "package removed and purged"
