#!/usr/bin/env bash
# The server's main job on its built-in demonstration setup, on this machine only (loopback):
# a processor-host simulator and a deployment-service simulator with a test CA, the server in service
# mode on port 9100 (it downloads its merchant parameters at start-up), and the point-of-sale
# simulator sending one transaction of every kind and a short load. Ends with the server's log.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target quenfold hostsim_cli deploysim_cli possim_cli launchsim

bin=build/default
work=$(mktemp -d /tmp/quenfold-demo.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

source scripts/demo-simulators.sh
mkdir -p "$work/run"
chmod 700 "$work/run"
write_demo_settings "$work/data" 19443 19444
export QUENFOLD_CONFIG="$work/quenfold.ini"

echo "== simulators"
start_demo_simulators 19443 19444

echo "== server (service mode, port 9100)"
(cd "$work" && XDG_RUNTIME_DIR="$work/run" exec "$root/$bin/shell/quenfold" /started_as_service) &
server=$!
pids+=($server)
wait_for_client_port

echo "== point-of-sale simulator"
possim=("$root/$bin/tools/possim/possim" --config "$work/quenfold.ini" --host 127.0.0.1 --port 9100)
pw=(--password "demo pass 6")
"${possim[@]}" login "${pw[@]}"
for code in Issue Sale Balance Reload Return NoNSFSale; do
  echo "-- $code"
  "${possim[@]}" send "$code" "${pw[@]}"
done
echo "-- ServerVersion"
"${possim[@]}" serverversion "${pw[@]}"
echo "-- load: 20 lanes, 10 transactions each"
"${possim[@]}" load --lanes 20 --count 10 "${pw[@]}"
echo "-- CashOut (closes the card)"
"${possim[@]}" send CashOut "${pw[@]}"

echo "== stopping the server (SIGTERM)"
kill -TERM "$server"
wait "$server" || true

echo "== supervised run: the server started by the launcher with a device id, asked on its pipe"
(cd "$work" && XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/state" \
  exec "$root/$bin/shell/quenfold" /started_as_service "/device_id=[DEMO-DEVICE-01]") &
server=$!
pids+=($server)
wait_for_client_port
"${possim[@]}" send Balance "${pw[@]}" >/dev/null
sleep 1  # the title shows the counts from the status timer's next tick
XDG_RUNTIME_DIR="$work/run" "$root/$bin/tools/launchsim/launchsim" --pid "$server" --all
kill -TERM "$server"
wait "$server" || true

echo "== the server's log (last lines)"
tail -n 40 "$work"/KORVANE_LOGS/*.log | tr -d '\r'
