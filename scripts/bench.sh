#!/usr/bin/env bash
# Installs what is missing, builds, runs every benchmark and prints one table: figure, value,
# budget, pass or miss. Takes about two and a half hours: the soak run of 1000 units takes two
# (QRMX_SOAK_UNITS=0 leaves it out), the console flood beside CuteCom 20 minutes
# (QRMX_FLOOD_SECONDS sets the length of each flood, 60 s by default), the companion's reports
# over a line's year of 1 000 000 units 4 minutes (QRMX_BENCH_LINE_UNITS=10000000 makes it a
# factory's ten million, about 40 minutes), the line's live page 2 minutes. Benchmarks are not
# tests: nothing here fails on a timing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh cutecom xclip
scripts/build.sh engine_bench tool_bench startup_bench record_bench record_reports_bench \
  live_page_bench flood_bench soak_tests qrmx770_sim qrmx770_upgrade qrmx770_record >/dev/null

rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
run() { "$@" 2>/dev/null | grep -P '\t(pass|miss)$' >>"$rows" || true; }

run build/bench/engine_bench
for figure in latency latency-recorded append throughput memory; do
  echo "measuring: $figure" >&2
  QT_QPA_PLATFORM=offscreen run build/bench/tool_bench "$figure"
done
echo "measuring: production record" >&2
run build/bench/record_bench
echo "measuring: the companion's reports over a year (QRMX_BENCH_LINE_UNITS units)" >&2
run build/bench/record_reports_bench
echo "measuring: the line's live page (50 stations, 10 browsers, QRMX_LIVE_BENCH_SECONDS)" >&2
run build/bench/live_page_bench
echo "measuring: start-up" >&2
run xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" build/bench/startup_bench
echo "measuring: console flood beside CuteCom" >&2
run build/bench/flood_bench "${QRMX_FLOOD_SECONDS:-60}"
soak_units=${QRMX_SOAK_UNITS:-1000}
if ((soak_units > 0)); then
  echo "measuring: soak, $soak_units units" >&2
  QT_QPA_PLATFORM=offscreen QRMX_SOAK_UNITS=$soak_units run build/tests/soak_tests
fi

# The number in front of each figure names the group it belongs to.
cat <<'LEGEND'
Figures by group: 1 reply latency (prompt to answer on the serial line), 2 cost of the engine
and the receive path per chunk, 3 console log appends as the log grows, 4 console throughput
at 92 KB/s, 5 memory over 1000 units, 6 start-up to the window shown, 7 soak run of units
against the simulator, 8 the production record, 9 a console flood followed by the tool and by
CuteCom, each in a window of its own, with cat as the floor (CPU in % of one core; the ratio is
the tool's over CuteCom's in the same round).

LEGEND
{
  printf 'figure\tvalue\tbudget\tresult\n'
  sort -s -k1,1n "$rows"
} | column -t -s $'\t'
