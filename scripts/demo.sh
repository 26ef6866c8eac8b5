#!/usr/bin/env bash
# Installs what is missing (not the Windows toolchain), builds the two programs
# and runs the whole consumer loop against a local quorvalin-devserver: create
# a subscription, publish events, receive a batch, acknowledge it on the next
# call (which waits for new events), and see what a stale acknowledgement gives.
# An existing build directory is reused as it is: ninja rebuilds only what
# changed, and nothing at all when nothing did.
# QW_DEMO_BUILD_DIR chooses another build directory (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${QW_DEMO_BUILD_DIR:-build/release}
wait_program=$build_dir/quorvalin-wait
devserver_program=$build_dir/quorvalin-devserver

# Settings from the caller's environment would change what the demo shows.
while read -r variable; do unset "$variable"; done < <(compgen -e | grep '^QUORVALIN_' || true)
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1

if [ -t 1 ]; then bold=$'\033[1m' plain=$'\033[0m'; else bold= plain=; fi
step() { printf '\n%s==> %s%s\n' "$bold" "$*" "$plain"; }

# Shows a command as it could be typed.
show() {
  local shown=() argument
  for argument in "$@"; do
    if [[ $argument =~ ^[A-Za-z0-9_./:=@%+,\&-]+$ ]]; then shown+=("$argument"); else shown+=("'$argument'"); fi
  done
  printf '$ %s\n' "${shown[*]}"
}
run() { show "$@"; "$@"; }

step "Installing missing packages"
scripts/install-deps.sh --demo

step "Building $wait_program and $devserver_program"
mkdir -p "$build_dir"
build_log=$build_dir/demo-build.log
configure=()
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  echo "(a few minutes on the first run; the compiler's output goes to $build_log)"
  # The preset scripts/test.sh builds as well, so that either reuses the other's build.
  configure=(cmake --preset release -B "$build_dir")
fi
if ! { { [ ${#configure[@]} -eq 0 ] || "${configure[@]}"; } &&
       cmake --build "$build_dir" --target quorvalin-wait quorvalin-devserver; } > "$build_log" 2>&1; then
  tail -n 40 "$build_log" >&2
  echo "demo: the build failed; see $build_log" >&2
  exit 1
fi
tail -n 1 "$build_log"

work=$(mktemp -d)
server_pid=
stop_server() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2> /dev/null || true
    wait "$server_pid" 2> /dev/null || true
    server_pid=
    step "Server stopped"
  fi
  rm -rf "$work"
}
# Signals end the script through its exit, so the server goes with it.
trap stop_server EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 141' PIPE
trap 'exit 143' TERM

step "Starting the local server on a free port"
exec {server_output}< <(exec "$devserver_program" --port 0 2> "$work/server.log")
server_pid=$!
if ! read -r -u "$server_output" listening || [[ $listening != "listening on "* ]]; then
  cat "$work/server.log" >&2
  echo "demo: the server did not start" >&2
  exit 1
fi
echo "$listening"
base=http://${listening#listening on }
url=$base/mcp

admin() { run curl -sS --fail-with-body "$@"; }

step "Creating a subscription"
admin -X POST "$base/admin/subscriptions" -d '{"handle":"sub_demo"}'

step "Publishing three events"
admin "$base/admin/publish" \
  -d '{"handle":"sub_demo","events":[{"order":1,"item":"tea"},{"order":2,"item":"café"},{"order":3,"item":"scones"}]}'

# Runs quorvalin-wait in the foreground and shows its exit status; the id of
# the batch it received is left in $batch_id.
receive() {
  local status=0
  show "$wait_program" --url "$url" "$@"
  "$wait_program" --url "$url" "$@" > "$work/out" || status=$?
  cat "$work/out"
  echo "exit status $status"
  if [[ $(< "$work/out") =~ \"batch_id\":\"([^\"]+)\" ]]; then batch_id=${BASH_REMATCH[1]}; fi
}

step "Receiving a batch of at most two events (the document goes to stdout)"
receive --handle sub_demo --max-events 2
first_batch=$batch_id

step "The batch is pending until acknowledged: the same call gets it again"
receive --handle sub_demo --max-events 2

step "Acknowledging it after handling: the next call gets the third event"
receive --handle sub_demo --ack "$first_batch"

step "Acknowledging that one: nothing is queued, so the call waits (in the background)"
show "$wait_program" --url "$url" --handle sub_demo --ack "$batch_id" \&
"$wait_program" --url "$url" --handle sub_demo --ack "$batch_id" > "$work/batch" 2>&1 &
waiter_pid=$!
# Ask the server until it holds the call (grep reads everything: no broken pipe for curl).
until curl -sS "$base/admin/subscriptions/sub_demo" | grep '"waiting":true' > /dev/null; do
  kill -0 "$waiter_pid" 2> /dev/null || break
  sleep 0.1
done
admin "$base/admin/subscriptions/sub_demo"

step "Publishing a new event releases the waiting call"
admin "$base/admin/publish" -d '{"handle":"sub_demo","events":[{"order":4,"item":"jam"}]}'
status=0
wait "$waiter_pid" || status=$?
cat "$work/batch"
echo "exit status $status"

step "Acknowledging a batch that is no longer pending (failure document on stderr)"
receive --handle sub_demo --ack "$first_batch"

step "Asking for a subscription that does not exist"
receive --handle sub_nowhere

step "The subscription now"
admin "$base/admin/subscriptions/sub_demo"

cat << 'EOF'

That is the whole loop: run quorvalin-wait, handle the batch on stdout, and pass
its batch_id with --ack on the next run. README.md ("A consumer loop" and
"Local server") has the script and the server's admin routes.
EOF
