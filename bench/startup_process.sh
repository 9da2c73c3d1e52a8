#!/usr/bin/env bash
# Start-up of the real program, from process start to its main window shown,
# on a catalogue of linvora-bench (its window is created with the tree filled
# and the list on its first row before it is mapped). Needs an X display:
#   xvfb-run -a -s "-screen 0 1280x800x24" bench/startup_process.sh DIR [RUNS]
# Each run works on a scratch copy (start-up reindexes) and is killed once
# shown, so nothing is saved. Prints each time and the median in ms.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
program="$root/build/catalogue/linvora"
source="$1"
runs="${2:-5}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
times=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$scratch/cat" && mkdir "$scratch/cat"
  find "$source" -maxdepth 1 -type f ! -name .complete -exec cp {} "$scratch/cat/" \;
  sync
  start=$(date +%s%N)
  (cd "$scratch/cat" && exec "$program" >/dev/null 2>&1) &
  pid=$!
  until xdotool search --onlyvisible --pid "$pid" --name '^Linvora 2\.01$' >/dev/null 2>&1; do
    sleep 0.002
  done
  end=$(date +%s%N)
  kill "$pid"; wait "$pid" 2>/dev/null || true
  times+=($(((end - start) / 1000000)))
  echo "run $((i + 1)): ${times[-1]} ms"
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "median: ${sorted[$((runs / 2))]} ms"
