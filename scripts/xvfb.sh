# Starts a virtual X server for the window tests when no display is there; stopped on exit.
start_xvfb() {
  if [[ -n ${DISPLAY:-} ]] && xdpyinfo >/dev/null 2>&1; then
    return 0
  fi
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  # Xvfb picks a free display number itself and writes it to the descriptor.
  # -noreset: the server would start over each time its last client leaves, refusing whoever
  # connects at that moment.
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
  XVFB_PID=$!
  trap 'kill $XVFB_PID 2>/dev/null || true' EXIT
  local n
  read -r -t 20 n <"$fifo" || true
  rm -f "$fifo"
  [[ -n $n ]] || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$n"
}
