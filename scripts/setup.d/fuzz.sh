#!/usr/bin/env bash
# clang with libFuzzer, for the engine's fuzz targets (the product itself builds with g++). Idempotent.
set -euo pipefail
missing=()
for d in clang-14 libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$d" 2>/dev/null | grep -q "install ok installed" || missing+=("$d")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd=sudo
echo "fuzz: installing ${missing[*]}"
$sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
