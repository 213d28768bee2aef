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

host_port=19443
deploy_port=19444
mkdir -p "$work/pki" "$work/run"
chmod 700 "$work/run"

# The demonstration settings: the sample's key material, the simulators on loopback, the test CA.
{
  echo "[storage]"
  echo "data_dir = $work/data"
  awk '/^\[crypto\]/{on=1} /^\[/{if($0!="[crypto]")on=0} on' config/quenfold.ini
  cat <<INI
[processor]
primary_host = localhost
backup_host = localhost
port = $host_port
ca_file = $work/pki/ca.pem
xml_namespace = http://processor.brackmoore.example/sva
[deployment]
first_host = localhost
second_host = localhost
port = $deploy_port
ca_file = $work/pki/ca.pem
part_number = QF-DEMO-0001
machine_id = DEMO-MACHINE-01
device_id = DEMO-DEVICE-01
INI
} > "$work/quenfold.ini"
export QUENFOLD_CONFIG="$work/quenfold.ini"

echo "== simulators"
"$root/$bin/tools/hostsim/hostsim" --port $host_port --make-certs "$work/pki" --quiet &
pids+=($!)
for _ in $(seq 50); do [ -f "$work/pki/valid.key" ] && break; sleep 0.1; done
"$root/$bin/tools/deploysim/deploysim" --config "$work/quenfold.ini" --port $deploy_port \
  --cert "$work/pki/valid.pem" --key "$work/pki/valid.key" > "$work/deploysim.log" 2>&1 &
pids+=($!)
sleep 0.5

echo "== server (service mode, port 9100)"
(cd "$work" && XDG_RUNTIME_DIR="$work/run" exec "$root/$bin/shell/quenfold" /started_as_service) &
server=$!
pids+=($server)
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/9100) 2>/dev/null && break
  sleep 0.2
done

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
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/9100) 2>/dev/null && break
  sleep 0.2
done
"${possim[@]}" send Balance "${pw[@]}" >/dev/null
sleep 1  # the title shows the counts from the status timer's next tick
XDG_RUNTIME_DIR="$work/run" "$root/$bin/tools/launchsim/launchsim" --pid "$server" --all
kill -TERM "$server"
wait "$server" || true

echo "== the server's log (last lines)"
tail -n 40 "$work"/KORVANE_LOGS/*.log | tr -d '\r'
