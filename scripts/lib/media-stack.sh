# The local media stack of the end-to-end tests and the demo: the pinned LiveKit server behind Debian's
# nginx as TLS front, with a certificate from a local certificate authority in .deps/media-stack/ca/.
#
#   source scripts/lib/media-stack.sh
#   media_netns_create quorvel-me   # optional: a network namespace that holds only loopback
#   media_stack_start               # server + front, inside that namespace when one was made
#   media_netns_exec ctest ...      # runs a command inside the namespace (or plainly without one)
#   media_stack_stop                # stops both and removes the namespace; safe to call twice
#
# Clients dial $QV_MEDIA_URL (wss://127.0.0.1:7443) and trust $QV_MEDIA_CA through SSL_CERT_FILE.

# shellcheck source=process.sh
source "$(dirname "${BASH_SOURCE[0]}")/process.sh"

media_stack_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
media_stack_ca_dir="$media_stack_top/.deps/media-stack/ca"
media_stack_config="$media_stack_top/config/media-stack/livekit.yaml"
media_stack_front_port=7443
media_stack_server_port=7880

media_stack_server_bin() {
  local version
  version=$(sed -n 's/^LIVEKIT_SERVER_VERSION=//p' "$media_stack_top/scripts/versions.env")
  echo "$media_stack_top/.deps/livekit-server/$version/livekit-server"
}

# The certificate authority and the front's certificate (localhost, 127.0.0.1). Kept while valid for
# another day and signed by that authority; otherwise both are made anew.
media_stack_certs() {
  local dir="$media_stack_ca_dir"
  if [ -s "$dir/ca.crt" ] && [ -s "$dir/server.crt" ] && [ -s "$dir/server.key" ] &&
     openssl verify -CAfile "$dir/ca.crt" "$dir/server.crt" >/dev/null 2>&1 &&
     openssl x509 -checkend 86400 -noout -in "$dir/ca.crt" >/dev/null 2>&1 &&
     openssl x509 -checkend 86400 -noout -in "$dir/server.crt" >/dev/null 2>&1; then
    return 0
  fi
  mkdir -p "$(dirname "$dir")"
  local work
  work=$(mktemp -d "$(dirname "$dir")/ca.XXXXXX")
  cat >"$work/ca.cnf" <<'EOF'
[req]
distinguished_name = dn
prompt = no
x509_extensions = ca_ext
[dn]
CN = Quorvel Studio local test CA
[ca_ext]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
EOF
  cat >"$work/server.ext" <<'EOF'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
  (
    umask 077
    openssl req -x509 -new -config "$work/ca.cnf" -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
      -keyout "$work/ca.key" -out "$work/ca.crt" -days 3650 2>/dev/null &&
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
      -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null &&
    openssl x509 -req -in "$work/server.csr" -CA "$work/ca.crt" -CAkey "$work/ca.key" -set_serial "0x$(openssl rand -hex 8)" \
      -days 825 -extfile "$work/server.ext" -out "$work/server.crt" 2>/dev/null
  ) || { echo "media-stack: could not make the local certificate authority" >&2; rm -rf "$work"; return 1; }
  chmod 644 "$work/ca.crt" "$work/server.crt"
  rm -f "$work/server.csr" "$work/ca.cnf" "$work/server.ext"
  rm -rf "$dir"
  mv "$work" "$dir"
  chmod 755 "$dir"
}

# A network namespace of our own with no way out: loopback, plus one veth pair whose both ends stay
# inside it, holding the link-local address 169.254.77.1/32 and no route. The pair is there because the
# media client's WebRTC ignores loopback interfaces and gathers no candidate on a host that has only
# those; its packets to the server's 127.0.0.1 candidates still go over loopback. Needs root.
media_netns_create() {
  local name="${1:-quorvel-media-$$}"
  if ! ip netns add "$name"; then
    echo "media-stack: could not create the network namespace $name (needs root and ip netns)" >&2
    return 1
  fi
  media_netns="$name"
  ip netns exec "$name" ip link set lo up &&
  ip netns exec "$name" ip link add qv0 type veth peer name qv1 &&
  ip netns exec "$name" sysctl -q -w net.ipv6.conf.qv0.disable_ipv6=1 net.ipv6.conf.qv1.disable_ipv6=1 &&
  ip netns exec "$name" ip addr add 169.254.77.1/32 dev qv0 &&
  ip netns exec "$name" ip link set qv0 up &&
  ip netns exec "$name" ip link set qv1 up || {
    echo "media-stack: could not set up the network namespace $name" >&2
    media_stack_stop
    return 1
  }
}

media_netns_exec() {
  if [ -n "${media_netns:-}" ]; then
    ip netns exec "$media_netns" "$@"
  else
    "$@"
  fi
}

# Starts a command in the background, inside the namespace if any; $! is then the command itself
# (ip netns exec replaces itself with it), so it can be stopped by that id.
media_netns_spawn() {
  local out="$1"
  shift
  if [ -n "${media_netns:-}" ]; then
    ip netns exec "$media_netns" "$@" >"$out" 2>&1 &
  else
    "$@" >"$out" 2>&1 &
  fi
}

# True when something accepts TCP connections on 127.0.0.1:$1 (inside the namespace, if any).
media_stack_port_open() {
  media_netns_exec bash -c "exec 3<>/dev/tcp/127.0.0.1/$1" 2>/dev/null
}

media_stack_start() {
  local bin
  bin=$(media_stack_server_bin)
  if [ ! -x "$bin" ]; then
    echo "media-stack: $bin is missing; scripts/setup builds it" >&2
    return 1
  fi
  media_stack_certs || return 1
  local port
  for port in "$media_stack_server_port" "$media_stack_front_port"; do
    if media_stack_port_open "$port"; then
      echo "media-stack: 127.0.0.1:$port is taken already; is another stack running here?" >&2
      return 1
    fi
  done

  media_stack_run=$(mktemp -d -t quorvel-media.XXXXXX)
  chmod 755 "$media_stack_run"
  mkdir -p "$media_stack_run/tmp"
  local user_line=""
  # Workers leave root when nginx starts as root.
  [ "$(id -u)" -ne 0 ] || user_line="user nobody nogroup;"
  sed -e "s|@RUN@|$media_stack_run|g" -e "s|@CERT@|$media_stack_ca_dir/server.crt|g" \
      -e "s|@KEY@|$media_stack_ca_dir/server.key|g" -e "s|@USER@|$user_line|g" \
      "$media_stack_top/config/media-stack/nginx.conf.in" >"$media_stack_run/nginx.conf"

  media_netns_spawn "$media_stack_run/livekit.log" "$bin" --config "$media_stack_config"
  media_server_pid=$!
  media_netns_spawn "$media_stack_run/nginx.out" nginx -p "$media_stack_run" \
    -e "$media_stack_run/nginx-error.log" -c "$media_stack_run/nginx.conf"
  media_nginx_pid=$!

  local _
  for _ in $(seq 1 150); do
    if media_stack_port_open "$media_stack_server_port" && media_stack_port_open "$media_stack_front_port"; then
      export QV_MEDIA_STACK=1
      export QV_MEDIA_URL="wss://127.0.0.1:$media_stack_front_port"
      export QV_MEDIA_CA="$media_stack_ca_dir/ca.crt"
      export QV_MEDIA_CONFIG="$media_stack_config"
      echo "media-stack: LiveKit $("$bin" --version | awk '{print $NF}') at $QV_MEDIA_URL${media_netns:+ (namespace $media_netns)}"
      return 0
    fi
    if ! kill -0 "$media_server_pid" 2>/dev/null || ! kill -0 "$media_nginx_pid" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  echo "media-stack: the server or its TLS front did not start" >&2
  tail -n 20 "$media_stack_run/livekit.log" "$media_stack_run/nginx-error.log" "$media_stack_run/nginx.out" >&2 2>/dev/null
  media_stack_stop
  return 1
}

media_stack_stop() {
  local pid
  for pid in "${media_nginx_pid:-}" "${media_server_pid:-}"; do
    # The server drains its rooms on TERM; a stuck drain must not hold the caller up.
    [ -z "$pid" ] || stop_process "$pid"
  done
  media_nginx_pid=""
  media_server_pid=""
  unset QV_MEDIA_STACK QV_MEDIA_URL QV_MEDIA_CA QV_MEDIA_CONFIG
  if [ -n "${media_stack_run:-}" ]; then
    # QV_KEEP_MEDIA_LOGS=1 keeps the logs for a look afterwards.
    [ -n "${QV_KEEP_MEDIA_LOGS:-}" ] || rm -rf "$media_stack_run"
    media_stack_run=""
  fi
  if [ -n "${media_netns:-}" ]; then
    ip netns del "$media_netns" 2>/dev/null || true
    media_netns=""
  fi
}
