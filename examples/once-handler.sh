#!/usr/bin/env bash
# once-handler.sh STATE_FILE COMMAND [ARGUMENT...]
#
# A handler for consumer-loop.sh that hands each batch to COMMAND once, even
# when the batch comes again. A batch comes again, with the same batch_id,
# when the loop or the machine stopped after it was handled but before the
# next call acknowledged it. This handler keeps the batch_id of the last batch
# COMMAND handled in STATE_FILE, written to the disk before the loop can
# acknowledge it, and skips a batch whose batch_id is that one.
#
# COMMAND stopping after its work but before its exit can still leave the
# work done twice; where that matters, record the batch_id together with the
# work itself (in the same database transaction, say).
set -uo pipefail

[ $# -ge 2 ] || { echo "usage: once-handler.sh STATE_FILE COMMAND [ARGUMENT...]" >&2; exit 2; }
state=$1
shift

batch=$(cat) || exit 1
id=$(jq -er '.batch_id | strings | select(. != "")' <<< "$batch") || {
  echo "once-handler: no batch_id in the batch document" >&2
  exit 1
}
if [ -f "$state" ] && [ "$(cat "$state")" = "$id" ]; then
  echo "once-handler: $id was handled already; skipping it" >&2
  exit 0
fi

"$@" <<< "$batch" || exit
# A new file put in place by rename, both flushed: after a crash the state
# file holds the old batch_id or the new one, never a part of either.
printf '%s\n' "$id" > "$state.tmp" && sync "$state.tmp" && mv "$state.tmp" "$state" && sync "$(dirname "$state")"
