# Sourced by the scripts that run the server against the demonstration simulators on loopback. The
# caller sets root (the source tree), bin (the build folder below it), work (a scratch folder) and
# pids (an array the caller's exit trap kills).

# The demonstration settings in $work/quenfold.ini: the sample's key material, the simulators on
# loopback at the two ports, the test CA of $work/pki. Arguments: data folder, host port, deployment port.
write_demo_settings() {
  local data_dir=$1 host_port=$2 deploy_port=$3
  mkdir -p "$work/pki"
  {
    echo "[storage]"
    echo "data_dir = $data_dir"
    awk '/^\[crypto\]/{on=1} /^\[/{if($0!="[crypto]")on=0} on' "$root/config/quenfold.ini"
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
}

# The processor-host simulator (which makes the test CA and the host's certificate) and the
# deployment-service simulator. Arguments: host port, deployment port.
start_demo_simulators() {
  local host_port=$1 deploy_port=$2
  "$root/$bin/tools/hostsim/hostsim" --port "$host_port" --make-certs "$work/pki" --quiet &
  pids+=($!)
  for _ in $(seq 50); do [ -f "$work/pki/valid.key" ] && break; sleep 0.1; done
  "$root/$bin/tools/deploysim/deploysim" --config "$work/quenfold.ini" --port "$deploy_port" \
    --cert "$work/pki/valid.pem" --key "$work/pki/valid.key" > "$work/deploysim.log" 2>&1 &
  pids+=($!)
  sleep 0.5
}

# Waits up to 20 s until the server accepts connections on port 9100.
wait_for_client_port() {
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/9100) 2>/dev/null && return 0
    sleep 0.2
  done
  return 1
}
