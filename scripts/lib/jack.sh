# shellcheck source=process.sh
source "$(dirname "${BASH_SOURCE[0]}")/process.sh"

# Private JACK server on the dummy driver; sets JACK_DEFAULT_SERVER so clients find it and only it.
# jack_start NAME [RATE [PERIOD]]: 48000 Hz and 256-frame periods unless given.
jack_start() {
  export JACK_DEFAULT_SERVER="$1"
  export JACK_NO_AUDIO_RESERVATION=1
  export JACK_NO_START_SERVER=1
  jack_log=$(mktemp -t jackd.XXXXXX)
  jackd -n "$JACK_DEFAULT_SERVER" -r -t 5000 -d dummy -r "${2:-48000}" -p "${3:-256}" -C 8 -P 8 >"$jack_log" 2>&1 &
  jack_pid=$!
  for _ in $(seq 1 100); do
    if jack_lsp -s "$JACK_DEFAULT_SERVER" >/dev/null 2>&1; then return 0; fi
    kill -0 "$jack_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "jack: server $JACK_DEFAULT_SERVER did not start" >&2
  cat "$jack_log" >&2
  return 1
}

jack_stop() {
  if [ -n "${jack_pid:-}" ]; then
    # A server left with clients that died mid-cycle waits out each one's time-out before it exits.
    stop_process "$jack_pid"
    jack_pid=""
  fi
  rm -f "${jack_log:-}"
}
