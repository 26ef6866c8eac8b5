#!/usr/bin/env bash
# consumer-loop.sh HANDLE HANDLER [ARGUMENT...]
#
# Consumes the subscription HANDLE batch by batch. HANDLER reads one batch
# document on stdin and exits 0 once the batch is handled; the batch is then
# acknowledged on the next call, so a crash never loses events. quorvalin-wait
# takes the endpoint, token and bounds from the environment (QUORVALIN_URL,
# QUORVALIN_TOKEN, ...) or from the file named by QUORVALIN_CONFIG.
#
# Stops on failures that retrying cannot heal: usage and configuration errors,
# a wrong token, path or certificate, a subscription that is gone, an event too
# big for the bounds. Waits before retrying the others, twice as long each
# time, at most QW_BACKOFF_MAX seconds.
set -uo pipefail

wait_program=${QW_WAIT_PROGRAM:-quorvalin-wait}
first_pause=${QW_BACKOFF_FIRST:-1}
max_pause=${QW_BACKOFF_MAX:-60}

stop() { echo "consumer-loop: $2" >&2; exit "$1"; }

[ $# -ge 2 ] || stop 2 "usage: consumer-loop.sh HANDLE HANDLER [ARGUMENT...]"
handle=$1
shift
for tool in "$wait_program" jq "$1"; do
  command -v "$tool" > /dev/null || stop 1 "$tool not found"
done

errors=$(mktemp) || exit 1
trap 'rm -f "$errors"' EXIT

pause=$first_pause
back_off() {
  echo "consumer-loop: retrying in ${pause}s" >&2
  sleep "$pause"
  pause=$((pause * 2 < max_pause ? pause * 2 : max_pause))
}

ack=()
while true; do
  status=0
  batch=$("$wait_program" --handle "$handle" "${ack[@]}" 2> "$errors") || status=$?
  cat "$errors" >&2
  case $status in
    0)
      id=$(jq -er '.batch_id | strings | select(. != "")' <<< "$batch") ||
        stop 1 "no batch_id in the batch document"
      handled=0
      "$@" <<< "$batch" || handled=$?
      case $handled in
        0) ack=(--ack "$id"); pause=$first_pause ;;
        126 | 127) stop 1 "$1 cannot run" ;;
        *) ack=(); back_off ;;      # not handled: the same batch comes again
      esac ;;
    3) stop 0 "another consumer took over $handle" ;;
    4) ack=() ;;                    # that batch is no longer pending: go on
    7)
      if grep -qE '"message":"(HTTP 40[134]"|TLS handshake failed)' "$errors"; then
        stop 7 "giving up: this will not heal by itself"
      fi
      back_off ;;                   # network trouble: retry, same acknowledgement
    *) exit "$status" ;;            # 1, 2, 5, 6, 101, 130
  esac
done
