#!/usr/bin/env bash
# Builds Linvora and starts it on a catalogue directory: the one given, else
# $XDG_DATA_HOME/linvora (~/.local/share/linvora). A new directory gets an
# empty catalogue first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh"
dir="${1:-${XDG_DATA_HOME:-$HOME/.local/share}/linvora}"
mkdir -p "$dir"
tool="$root/build/tools/linvora-catalogue"
program="$root/build/catalogue/linvora"
if [ -x "$tool" ] && ! ls "$dir" | grep -qi '^urls\.dbf$'; then
  "$tool" init "$dir"
fi
if [ -x "$program" ]; then
  cd "$dir"
  exec "$program"
fi
echo "Built in $root/build. The program itself is not there yet; what can be run:"
[ -x "$tool" ] && echo "  $tool init|dump|check DIR ..."
echo "  ctest --test-dir $root/build"
