#!/usr/bin/env bash
# Installs the Debian package of a release build into minimal roots of
# Debian 12 (bookworm) and 13 (trixie), and with --sid of unstable as well,
# and runs the installed /usr/bin/quorvalin-wait in each (through chroot)
# against development servers started outside the root: a batch over http and
# over https, names from /etc/hosts with and without nss-myhostname, a name
# only nss-myhostname knows, an unknown name, and the manual page.
#
#   scripts/test-distros.sh [--sid] [--roots-only] [BUILD_DIR]   (as root; BUILD_DIR: the clone's build/release)
#
# The roots are made with debootstrap from Debian's archive and kept outside
# the clone, in ${QW_DISTRO_ROOTS:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvalin-wait/roots}/<suite>-<key>
# (the key names the packages in the root and how it is made). A stable
# release's root is made again after a week, unstable's after a day; each run
# works on an overlay of the root, so the cached root is never changed.
# --roots-only makes the missing roots and stops.
set -euo pipefail

suites=(bookworm trixie)
roots_only=0
arguments=("$@")
while [ $# -gt 0 ]; do
  case $1 in
    --sid) suites+=(sid); shift ;;
    --roots-only) roots_only=1; shift ;;
    -*) echo "usage: test-distros.sh [--sid] [--roots-only] [BUILD_DIR]" >&2; exit 2 ;;
    *) break ;;
  esac
done
build_dir=$(realpath -m "${1:-$(dirname "$0")/../build/release}")

[ "$(id -u)" -eq 0 ] || { echo "test-distros: debootstrap and chroot need root" >&2; exit 2; }
# In a mount namespace of its own, every mount of the run goes with it.
if [ -z "${QW_DISTROS_OWN_MOUNTS:-}" ]; then
  QW_DISTROS_OWN_MOUNTS=1 exec unshare --mount --propagation private "$(realpath "$0")" "${arguments[@]}"
fi
for tool in debootstrap chroot unshare mount openssl curl cpack; do
  command -v "$tool" > /dev/null || { echo "test-distros: $tool is missing (run scripts/install-deps.sh)" >&2; exit 2; }
done

cache=${QW_DISTRO_ROOTS:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvalin-wait/roots}
mirror=$("$(dirname "$(realpath "$0")")/debian-mirror.sh")
# What every root holds beyond debootstrap's minimal set: the manual-page
# reader, and the NSS module of systemd hosts that resolves the machine's own
# names (and *.localhost).
include=man-db,libnss-myhostname
recipe_key=$(printf '%s\n' "$include" "$mirror" "$(sed -n '/^make_root()/,/^}/p' "$0")" | sha256sum | cut -c1-12)

# Prints the root of SUITE, made anew when it is missing or too old.
make_root() {
  local suite=$1 root=$cache/$1-$recipe_key max_age_days=7
  [ "$suite" != sid ] || max_age_days=1
  if [ -f "$root/.complete" ] && [ -z "$(find "$root/.complete" -mtime +"$max_age_days")" ]; then
    echo "$root"
    return
  fi
  rm -rf "$root.partial"
  # Debian's own signing keys check the archive's lists.
  debootstrap --variant=minbase --include="$include" \
    --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
    "$suite" "$root.partial" "$mirror" > "$cache/$suite.log" 2>&1 ||
    { tail -n 20 "$cache/$suite.log" >&2; echo "test-distros: debootstrap $suite failed" >&2; return 1; }
  # Downloaded packages are not needed again.
  rm -rf "$root.partial/var/cache/apt/archives/"*.deb
  touch "$root.partial/.complete"
  rm -rf "$root"
  mv "$root.partial" "$root"
  # Older roots of this suite (another key) go.
  find "$cache" -mindepth 1 -maxdepth 1 -name "$suite-*" ! -name "$suite-$recipe_key" -exec rm -rf {} +
  echo "$root"
}

work=$(mktemp -d)
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${servers[@]}"; do wait "$pid" 2> /dev/null || true; done
  # The overlays must be gone before their folders are.
  for mounted in $(findmnt -rn -o TARGET | grep "^$work/" | sort -r); do umount "$mounted" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The roots are made side by side: most of the time is spent downloading.
mkdir -p "$cache"
for suite in "${suites[@]}"; do
  make_root "$suite" > "$work/$suite.root" &
done
wait
declare -A roots
for suite in "${suites[@]}"; do
  [ -s "$work/$suite.root" ] || exit 1
  roots[$suite]=$(< "$work/$suite.root")
done
[ "$roots_only" -eq 0 ] || exit 0

[ -x "$build_dir/quorvalin-devserver" ] ||
  { echo "test-distros: no $build_dir/quorvalin-devserver (build the release first)" >&2; exit 2; }
cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/package" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
package=$(echo "$work"/package/*.deb)

# The development servers run here, outside the roots: one over http, one
# over https with a certificate the roots trust only through --ca-file.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout "$work/key.pem" -out "$work/cert.pem" \
  -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
  -addext basicConstraints=critical,CA:FALSE 2> /dev/null
# Starts a server and leaves its address (host:port) in $address.
start_server() {
  local name=$1 listening output
  shift
  exec {output}< <(exec "$build_dir/quorvalin-devserver" --port 0 "$@" 2> "$work/$name.log")
  servers+=($!)
  read -r -u "$output" listening && [[ $listening == "listening on "* ]] ||
    { cat "$work/$name.log" >&2; echo "test-distros: the $name server did not start" >&2; exit 1; }
  address=${listening#listening on }
}
# Names other than localhost reach the servers too, which answer them only
# with a token.
export QW_DISTROS_TOKEN
QW_DISTROS_TOKEN=$(openssl rand -hex 16)
start_server http --token-env QW_DISTROS_TOKEN
http_address=$address
start_server https --tls-cert "$work/cert.pem" --tls-key "$work/key.pem" --token-env QW_DISTROS_TOKEN
https_address=$address
http_port=${http_address##*:}

passed=0
failed=0
# Publishes one event on the new subscription HANDLE of the server at
# ADDRESS (http or https) and prints the handle.
new_batch() {
  local scheme=$1 address=$2 handle=$3
  local authorization="Authorization: Bearer $QW_DISTROS_TOKEN"
  curl -sS --fail --cacert "$work/cert.pem" -H "$authorization" "$scheme://$address/admin/subscriptions" \
    -d "{\"handle\":\"$handle\"}" > /dev/null
  curl -sS --fail --cacert "$work/cert.pem" -H "$authorization" "$scheme://$address/admin/publish" \
    -d "{\"handle\":\"$handle\",\"events\":[{\"n\":1}]}" > /dev/null
  echo "$handle"
}

# check ROOT WHAT STATUS STREAM PATTERN COMMAND...: runs COMMAND in ROOT and
# expects the exit status STATUS and a line of STREAM (out or err) that
# matches the extended regular expression PATTERN.
check() {
  local root=$1 what=$2 status=$3 stream=$4 pattern=$5 got=0
  shift 5
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=/root \
    QUORVALIN_TOKEN="$QW_DISTROS_TOKEN" "$@" \
    > "$work/out" 2> "$work/err" < /dev/null || got=$?
  if [ "$got" -eq "$status" ] && grep -Eq -- "$pattern" "$work/$stream"; then
    passed=$((passed + 1))
    echo "ok     $suite: $what"
  else
    failed=$((failed + 1))
    echo "FAILED $suite: $what: exit status $got (expected $status)"
    sed 's/^/    out: /' "$work/out"
    sed 's/^/    err: /' "$work/err"
  fi
}

batch='"events":\[\{"n":1\}\],"status":"events"\}$'
for suite in "${suites[@]}"; do
  started=$SECONDS
  top=$work/$suite
  root=$top/root
  mkdir -p "$top/changes" "$top/scratch" "$root"
  mount -t overlay overlay -o "lowerdir=${roots[$suite]},upperdir=$top/changes,workdir=$top/scratch" "$root"
  mount --bind /dev "$root/dev"
  mount -t proc proc "$root/proc"
  cp "$package" "$root/tmp/quorvalin-wait.deb"
  cp "$work/cert.pem" "$root/tmp/ca.pem"
  if ! chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
       apt-get install -y -q --no-install-recommends /tmp/quorvalin-wait.deb > "$top/apt.log" 2>&1; then
    cat "$top/apt.log"
    failed=$((failed + 1))
    echo "FAILED $suite: apt-get install of the package"
    continue
  fi
  # Names for the lookups, and a name server that is not there: an unknown
  # name is never asked of the network.
  printf '127.0.0.1 localhost\n127.0.0.1 quorvalin-devserver.test\n' > "$root/etc/hosts"
  echo 'nameserver 127.0.0.1' > "$root/etc/resolv.conf"
  wait=/usr/bin/quorvalin-wait

  check "$root" "a batch over http" 0 out "$batch" \
    $wait --url "http://$http_address/mcp" --handle "$(new_batch http "$http_address" "sub_${suite}_http")"
  check "$root" "a batch over https, trusted through --ca-file" 0 out "$batch" \
    $wait --url "https://$https_address/mcp" --handle "$(new_batch https "$https_address" "sub_${suite}_https")" \
    --ca-file /tmp/ca.pem
  sed -i 's/^hosts:.*/hosts: files dns/' "$root/etc/nsswitch.conf"
  check "$root" "a name from /etc/hosts" 0 out "$batch" \
    $wait --url "http://quorvalin-devserver.test:$http_port/mcp" \
    --handle "$(new_batch http "$http_address" "sub_${suite}_hosts")"
  # The line of systemd hosts: names not in /etc/hosts go through nss-myhostname.
  sed -i 's/^hosts:.*/hosts: files myhostname dns/' "$root/etc/nsswitch.conf"
  check "$root" "a name from /etc/hosts, with nss-myhostname" 0 out "$batch" \
    $wait --url "http://quorvalin-devserver.test:$http_port/mcp" \
    --handle "$(new_batch http "$http_address" "sub_${suite}_hosts_myhostname")"
  check "$root" "a name nss-myhostname knows" 0 out "$batch" \
    $wait --url "http://devserver.localhost:$http_port/mcp" --handle "$(new_batch http "$http_address" "sub_${suite}_myhostname")"
  check "$root" "an unknown name, with nss-myhostname" 7 err \
    '^\{"code":"transport_failed","message":"TCP connection failed: .+","status":"error"\}$' \
    $wait --url "http://no-such-host.invalid:$http_port/mcp" --handle sub_nowhere
  check "$root" "man quorvalin-wait" 0 out '^ +quorvalin-wait \[-h\] --handle HANDLE' env MANPAGER=cat MANWIDTH=80 man quorvalin-wait
  echo "       $suite: $((SECONDS - started)) s"
done

echo "test-distros: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
