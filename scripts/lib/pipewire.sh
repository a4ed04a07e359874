# shellcheck source=process.sh
source "$(dirname "${BASH_SOURCE[0]}")/process.sh"

# Private PipeWire for the tests that run on PipeWire's JACK, with a runtime folder of its own: one card
# "system" made of a test source (its capture ports) and a null sink (8 playback ports), driven by
# PipeWire's dummy driver. Exports PIPEWIRE_RUNTIME_DIR and PIPEWIRE_REMOTE, which PipeWire's libjack
# follows to it and only it; jackd2's libjack ignores both. Without PipeWire installed it starts nothing,
# and those tests skip.
# pipewire_start NAME
pipewire_start() {
  if ! command -v pipewire >/dev/null 2>&1 || ! command -v pw-jack >/dev/null 2>&1; then
    echo "pipewire: not installed; the PipeWire JACK tests skip" >&2
    return 0
  fi
  pw_dir=$(mktemp -d -t quorvel-pw.XXXXXX)
  cat >"$pw_dir/pipewire.conf" <<EOF
context.properties = {
    core.daemon = true
    core.name = "$1"
    link.max-buffers = 16
    default.clock.rate = 48000
    default.clock.quantum = 256
    default.clock.min-quantum = 256
    default.clock.max-quantum = 2048
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
    audiotestsrc = audiotestsrc/libspa-audiotestsrc
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    # Grants every client its permissions, as no session manager runs.
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
]
context.objects = [
    { factory = metadata args = { metadata.name = default } }
    { factory = spa-node-factory
        args = { factory.name = support.node.driver node.name = Dummy-Driver node.group = pipewire.dummy
                 priority.driver = 20000 } }
    { factory = spa-node-factory
        args = { factory.name = support.node.driver node.name = Freewheel-Driver priority.driver = 19000
                 node.group = pipewire.freewheel node.freewheel = true } }
    { factory = adapter
        args = {
            factory.name = audiotestsrc
            node.name = "quorvel-test-source"
            node.description = "system"
            media.class = "Audio/Source"
            adapter.auto-port-config = { mode = dsp monitor = false control = false position = unknown }
        } }
    { factory = adapter
        args = {
            factory.name = support.null-audio-sink
            node.name = "quorvel-test-sink"
            node.description = "system"
            media.class = "Audio/Sink"
            audio.channels = 8
            audio.position = [ AUX0 AUX1 AUX2 AUX3 AUX4 AUX5 AUX6 AUX7 ]
            adapter.auto-port-config = { mode = dsp monitor = false control = false position = unknown }
        } }
]
EOF
  PIPEWIRE_RUNTIME_DIR="$pw_dir" XDG_RUNTIME_DIR="$pw_dir" pipewire -c "$pw_dir/pipewire.conf" \
    >"$pw_dir/log" 2>&1 </dev/null &
  pw_pid=$!
  export PIPEWIRE_RUNTIME_DIR="$pw_dir"
  export PIPEWIRE_REMOTE="$1"
  for _ in $(seq 1 100); do
    if pw-jack jack_lsp 2>/dev/null | grep -x 'system:capture_1' >/dev/null; then return 0; fi
    kill -0 "$pw_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "pipewire: server $1 did not start" >&2
  cat "$pw_dir/log" >&2
  return 1
}

pipewire_stop() {
  if [ -n "${pw_pid:-}" ]; then
    stop_process "$pw_pid"
    pw_pid=""
  fi
  [ -n "${pw_dir:-}" ] && rm -rf "$pw_dir"
  pw_dir=""
}
