# stop_process PID: asks a child of this shell to end (TERM), gives it 5 s, then kills it, and reaps it.
stop_process() {
  kill "$1" 2>/dev/null || true
  for _ in $(seq 1 50); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
