#!/usr/bin/env bash
# Builds the engine's libFuzzer targets with clang and runs each for a bounded time. The case folders hold
# seeds and every crash input found so far: each run replays them first, so they stay regression cases.
# Usage: run.sh <build dir> [seconds per target, default 30]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
mkdir -p "$1"
out="$(cd "$1" && pwd)/fuzz"
seconds="${2:-30}"
cxx=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$cxx" ]; then
  echo "fuzz: clang++ missing (scripts/setup installs it)" >&2
  exit 1
fi
mkdir -p "$out"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$top/src")
common=("$top/src/distribution/EngineConfig.cpp" "$top/src/distribution/InputStream.cpp" "$top/src/distribution/FrameReader.cpp")
for target in ConfigFuzz FrameReaderFuzz; do
  "$cxx" "${flags[@]}" "$here/$target.cpp" "${common[@]}" -o "$out/$target"
done
run() {
  local target=$1 cases=$2
  local corpus="$out/$target-corpus"
  mkdir -p "$corpus"
  echo "fuzz: $target for ${seconds}s"
  # New crash inputs land in the case folder, to be kept as regression cases.
  (cd "$out" && ./"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
     -artifact_prefix="$cases/crash-" "$corpus" "$cases" 2>"$out/$target.log") || {
    tail -40 "$out/$target.log" >&2
    return 1
  }
  tail -1 "$out/$target.log"
}
run ConfigFuzz "$here/config-cases"
run FrameReaderFuzz "$here/frame-cases"
