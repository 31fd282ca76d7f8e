#!/usr/bin/env bash
# Installs what is missing, builds, and starts the tool with a simulated QR-MX770 unit on a
# port of its own (listed as .../qrmx770-ports/SIM1). Real serial ports are listed as usual.
# In a terminal, press Enter to power the simulated unit on; q and Enter stop the simulator.
# Without a terminal the simulated unit powers itself on 20 s after each unit.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh qrmx770_upgrade qrmx770_sim qrmx770_record

simulator=(build/sim/qrmx770_sim --link SIM1 --scenario "${QRMX_SIM_SCENARIO:-good}")
output=$(mktemp)
if [[ -t 0 ]]; then
  "${simulator[@]}" --power-signal yes </dev/null >"$output" &
else
  "${simulator[@]}" --auto-power 20000 </dev/null >"$output" &
fi
simulator_pid=$!
trap 'kill $simulator_pid 2>/dev/null || true; rm -f "$output"' EXIT
# The simulator's first line names its port: "port <path>".
link=
for _ in $(seq 100); do
  link=$(sed -n '1s/^port //p' "$output")
  [[ -n $link ]] && break
  sleep 0.1
done

build/app/qrmx770_upgrade "$@" &
tool_pid=$!
if [[ -t 0 ]]; then
  echo "Open the port $link in the tool, scan (type) a WAN MAC and an SN, then press Enter here"
  echo "to power the simulated unit on. q and Enter stop the simulator."
  while read -r answer; do
    [[ $answer == q ]] && break
    kill -0 $simulator_pid 2>/dev/null || break
    kill -USR1 $simulator_pid
  done
fi
wait $tool_pid
echo "The units are in the production record: build/companion/qrmx770_record summary (or export, find,"
echo "duplicates, transcript ID)."
