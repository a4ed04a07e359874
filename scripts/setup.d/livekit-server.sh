#!/usr/bin/env bash
# Builds the pinned LiveKit server (module github.com/livekit/livekit-server, command cmd/server) with the
# machine's Go toolchain and the Go module proxy, into .deps/livekit-server/<version>/. Skipped when that
# binary is present. Then makes the local certificate authority of the TLS front (also idempotent).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../versions.env
source "$top/scripts/versions.env"

version="$LIVEKIT_SERVER_VERSION"
dest="$top/.deps/livekit-server/$version"
bin="$dest/livekit-server"

if [ ! -x "$bin" ]; then
  if ! command -v go >/dev/null 2>&1; then
    echo "livekit-server: the Go toolchain is missing (needed to build the server $version)" >&2
    exit 1
  fi
  mkdir -p "$dest"
  work=$(mktemp -d "$dest/build.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  echo "livekit-server: building $version with $(go env GOVERSION)"
  start=$(date +%s)
  # This version's go.mod has no replace directives, so "go install module@version" builds it as
  # released; the checksum database verifies every downloaded module. GOTOOLCHAIN=local keeps the
  # machine's Go (no toolchain download).
  GOTOOLCHAIN=local GOBIN="$work" GOFLAGS="-buildvcs=false -modcacherw" \
    go install -p 4 -trimpath -ldflags="-s -w" \
    "github.com/livekit/livekit-server/cmd/server@$version"
  "$work/server" --version >/dev/null
  mv "$work/server" "$bin"
  echo "livekit-server: built $bin in $(( $(date +%s) - start )) s"
fi

# shellcheck source=../lib/media-stack.sh
source "$top/scripts/lib/media-stack.sh"
media_stack_certs
