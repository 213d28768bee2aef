#!/usr/bin/env bash
# The server's load, latency and memory measurement: builds the benchmark with the default preset and
# runs it on this machine's loopback. 200 point-of-sale lanes log in (four at a time) to the server,
# which runs in a process of its own against the processor-host simulator; three rounds each time the
# lanes through the server and the same transactions posted straight to the simulator, first back to
# back (throughput) and then paced at half the direct posts' throughput (the latency the server adds);
# then a soak of 100,000 transactions with the server's resident size read before and during it. It
# prints one table with every phase, the checks against their targets (PASS/FAIL) and the memory.
#
#   bash scripts/bench.sh            the full run (about three minutes)
#   bash scripts/bench.sh --quick    20 lanes, 2 rounds, a 4,000-transaction soak (seconds), a smoke test
#
# Any other arguments go to the benchmark (build/default/bench/bench_processor prints them). Exit status:
# 0 when every check passed, 1 when one failed, 2 when the run could not be made.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target bench_processor

# The machine may be shared: what else ran is part of the figures, so it is shown with them.
echo "== load before the run: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min), $(nproc) CPUs"
build/default/bench/bench_processor "$@"
