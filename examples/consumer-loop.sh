#!/usr/bin/env bash
# consumer-loop.sh HANDLE HANDLER [ARGUMENT...]
#
# Consumes the subscription HANDLE batch by batch. HANDLER reads one batch
# document on stdin and exits 0 once the batch is handled; the batch is then
# acknowledged on the next call. Delivery is at least once: a batch handled
# just before the loop or the machine stopped comes again, with the same
# batch_id. quorvalin-wait takes the endpoint, token and bounds from the
# environment (QUORVALIN_URL, QUORVALIN_TOKEN, ...) or from the file named by
# QUORVALIN_CONFIG.
#
# Stops on what retrying cannot heal (see verdict below); backs off on the
# rest, twice as long each time, from QW_BACKOFF_FIRST to at most
# QW_BACKOFF_MAX seconds, for as long as it takes. TERM, INT and HUP end the
# waiter or handler that runs, then the loop (exit status 128 + signal).
# QW_WAIT_PROGRAM names the waiter; QW_LOG_TIME=1 puts the UTC time before
# each line the loop writes.
set -uo pipefail

wait_program=${QW_WAIT_PROGRAM:-quorvalin-wait}
first_pause=${QW_BACKOFF_FIRST:-1}
max_pause=${QW_BACKOFF_MAX:-60}

say() {
  [ "${QW_LOG_TIME:-}" != 1 ] || printf '%s ' "$(date -u +%Y-%m-%dT%H:%M:%SZ)"
  printf 'consumer-loop: %s\n' "$*"
} >&2
stop() { say "$2"; exit "$1"; }

# Says why COMMAND cannot be run, when it cannot.
cannot_run() {
  local path
  if ! path=$(command -v "$1"); then
    if [[ $1 == */* && -e $1 ]]; then echo "$1 is not executable"; else echo "$1 not found"; fi
  elif [[ $path == */* ]] && { [ -d "$path" ] || [ ! -x "$path" ]; }; then
    echo "$1 is not executable"
  else
    return 1
  fi
}

# jq, which may have gone since the loop started; its output is left in $value.
json() {
  local status=0
  value=$(jq "$@" 2> /dev/null) || status=$?
  if [ "$status" -eq 126 ] || [ "$status" -eq 127 ]; then stop 1 "$(cannot_run jq || echo "jq cannot run")"; fi
  return "$status"
}

[ $# -ge 2 ] || stop 2 "usage: consumer-loop.sh HANDLE HANDLER [ARGUMENT...]"
handle=$1
shift
for tool in "$wait_program" jq "$1"; do
  problem=$(cannot_run "$tool") && stop 1 "$problem"
done

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
# The waiter, handler or pause runs in the background, so that a signal is
# taken at once: it is ended and waited for before the loop exits.
finish() {
  local running
  running=$(jobs -p)
  if [ -n "$running" ]; then
    kill -TERM "$running" 2> /dev/null
    wait
  fi
  exit "$1"
}
trap 'finish 129' HUP
trap 'finish 130' INT
trap 'finish 143' TERM

# run INPUT COMMAND [ARGUMENT...]: its exit status.
run() {
  "${@:2}" < "$1" &
  wait $!
}

# "stop" for what retrying cannot heal, "retry" for what may heal, given the
# waiter's exit status, failure code, message and JSON-RPC error code.
verdict() {
  case $1 in
    2 | 5 | 6 | 130) echo stop; return ;;  # usage, subscription gone, event too big, interrupted
    1 | 7) ;;
    *) echo retry; return ;;               # 101 (no runtime), ended by a signal
  esac
  case "$2: $3" in
    config_failed:* | "protocol_failed: invalid Authorization header" | \
    "protocol_failed: MCP endpoint must be "* | "protocol_failed: invalid MCP "* | \
    "protocol_failed: cannot encode receive request" | "transport_failed: cannot encode HTTP request"* | \
    "transport_failed: invalid TLS server name"* | "transport_failed: cannot read CA bundle "* | \
    "transport_failed: invalid PEM certificate in "* | "transport_failed: invalid X.509 certificate in "* | \
    "transport_failed: no valid CA certificates found in "* | "transport_failed: TLS trust store failed"* | \
    "transport_failed: TLS handshake failed: certificate verify failed"*)
      echo stop ;;                         # settings, trust, certificate and name
    "transport_failed: HTTP 408" | "transport_failed: HTTP 429") echo retry ;;
    "transport_failed: HTTP 4"??) echo stop ;;
    jsonrpc_error:*)
      case $4 in
        -32700 | -32600 | -32601 | -32602) echo stop ;;  # the request itself was refused
        *) echo retry ;;
      esac ;;
    *) echo retry ;;                       # 5xx, connection, TLS handshake, replies, server errors
  esac
}

pause=$first_pause
back_off() {
  say "$1; retrying in ${pause}s"
  run /dev/null sleep "$pause"
  pause=$((pause * 2 < max_pause ? pause * 2 : max_pause))
}

ack=()
while true; do
  status=0
  run /dev/null "$wait_program" --handle "$handle" "${ack[@]}" > "$work/batch" 2> "$work/errors" || status=$?
  case $status in
    0)
      json -er '.batch_id | strings | select(. != "")' "$work/batch" || stop 1 "no batch_id in the batch document"
      id=$value
      handled=0
      run "$work/batch" "$@" || handled=$?
      if [ "$handled" -eq 0 ]; then
        ack=(--ack "$id")
        pause=$first_pause
        continue
      fi
      if [ "$handled" -eq 126 ] || [ "$handled" -eq 127 ]; then
        problem=$(cannot_run "$1") && stop 1 "$problem"
      fi
      ack=()                              # not handled: the same batch comes again
      back_off "$1 exited $handled on $id"
      continue ;;
    3) stop 0 "another consumer took over $handle" ;;
    126 | 127) stop 1 "$(cannot_run "$wait_program" || echo "$wait_program cannot run")" ;;
  esac

  json -r '.code // "", (.message // "" | tostring | gsub("\n"; " ")),
    (if .code == "jsonrpc_error" then .details.code? // "" else "" end)' "$work/errors"
  mapfile -t field <<< "$value"
  code=${field[0]-} message=${field[1]-} rpc_code=${field[2]-}
  if [ -n "$code" ]; then
    what="$code: $message${rpc_code:+ (JSON-RPC error $rpc_code)}"
  elif [ "$status" -gt 128 ]; then
    what="ended by SIG$(kill -l $((status - 128)))"
  else
    what=$(tail -n 1 "$work/errors")
  fi
  what="$wait_program exited $status: $what"

  if [ "$status" -eq 4 ]; then             # that batch is no longer pending: go on
    say "$what; going on without the acknowledgement"
    ack=()
  elif [ "$(verdict "$status" "$code" "$message" "$rpc_code")" = stop ]; then
    stop "$status" "$what; stopping: this will not heal by retrying"
  else
    back_off "$what"                       # the same acknowledgement again
  fi
done
