#!/usr/bin/env bash
# Fetches the LiveKit client core (liblivekit_ffi) and its protocol schema from the pinned `livekit` wheel
# on PyPI, checks the wheel's SHA-256 and unpacks the two parts into .deps/. Nothing is installed into any
# Python environment. Idempotent: a complete unpack of the pinned version is left alone.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../versions.env
source "$top/scripts/versions.env"

version=$LIVEKIT_PY_VERSION
dest="$top/.deps/livekit-$version"
stamp="$dest/.complete"
[ -e "$stamp" ] && exit 0

case "$(uname -m)" in
  x86_64) wheel="livekit-$version-py3-none-manylinux_2_28_x86_64.whl"; sha=$LIVEKIT_PY_SHA256_X86_64 ;;
  *) echo "livekit-core: no pinned wheel for $(uname -m)" >&2; exit 1 ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "livekit-core: downloading $wheel"
python3 -m pip download --quiet --no-deps --only-binary=:all: --platform manylinux_2_28_x86_64 \
  --python-version 3.11 --implementation py --dest "$work" "livekit==$version"
[ -f "$work/$wheel" ] || { echo "livekit-core: pip did not deliver $wheel" >&2; exit 1; }
echo "$sha  $work/$wheel" | sha256sum --check --quiet - || {
  echo "livekit-core: $wheel does not match its pinned SHA-256" >&2; exit 1; }

rm -rf "$dest"
mkdir -p "$dest/proto"
python3 - "$work/$wheel" "$dest" <<'PY'
import sys, zipfile, os
wheel, dest = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(wheel) as z:
    for name in z.namelist():
        if name == "livekit/rtc/resources/liblivekit_ffi.so":
            out = os.path.join(dest, "liblivekit_ffi.so")
        elif name.startswith("livekit/rtc/_proto/") and name.endswith("_pb2.py"):
            out = os.path.join(dest, "proto", os.path.basename(name))
        else:
            continue
        with z.open(name) as src, open(out, "wb") as dst:
            dst.write(src.read())
PY
[ -s "$dest/liblivekit_ffi.so" ] && [ -s "$dest/proto/ffi_pb2.py" ] || {
  echo "livekit-core: the wheel lacks the core or its schema" >&2; exit 1; }
touch "$stamp"
echo "livekit-core: unpacked $version into $dest"
