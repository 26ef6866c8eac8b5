#!/usr/bin/env bash
# Compares a whole run of quorvalin-wait with curl sending the same POST to
# the same local nginx: wall time (hyperfine, runs paired) and peak memory
# (GNU time, median of runs). Usage: bench/run.sh [--https] [path/to/quorvalin-wait]
# With --https nginx serves TLS with a certificate made here, trusted through
# --cacert by curl and --ca-file by quorvalin-wait. BENCH_REPLIES picks rows by
# name (for example "small.json dense.json"); BENCH_RUNS sets the run count.
# The dense-chunked row is dense.json sent with chunked transfer coding (nginx
# passes it through its include filter, which drops the length).
# SSL_CERT_FILE and SSL_CERT_DIR are unset for both programs: the runs measure
# the default trust material.
set -euo pipefail
cd "$(dirname "$0")/.."
unset SSL_CERT_FILE SSL_CERT_DIR
scheme=http
if [ "${1:-}" = --https ]; then scheme=https; shift; fi
wait_binary=$(realpath "${1:-build/release/quorvalin-wait}")
runs=${BENCH_RUNS:-15}

missing=()
for tool in nginx hyperfine /usr/bin/time curl; do command -v "$tool" >/dev/null || missing+=("$tool"); done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq && apt-get install -y -qq nginx hyperfine time curl >/dev/null
fi
# Row names and the paths they are served at.
declare -A paths=([small.json]=/small.json [small.sse]=/small.sse [big.json]=/big.json [big.sse]=/big.sse
                  [dense.json]=/dense.json [dense.sse]=/dense.sse [dense-lines.sse]=/dense-lines.sse
                  [dense-chunked]=/chunked/dense.json [zeros.json]=/zeros.json [string.json]=/string.json)
read -r -a replies <<< "${BENCH_REPLIES:-small.json small.sse big.json big.sse dense.json dense.sse dense-lines.sse dense-chunked zeros.json string.json}"
for reply in "${replies[@]}"; do
  [ -n "${paths[$reply]:-}" ] || { echo "unknown reply $reply (one of: ${!paths[*]})" >&2; exit 2; }
done

work=$(mktemp -d)
chmod 755 "$work"  # nginx workers run as an unprivileged user
trap 'kill $(cat "$work/nginx.pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT
python3 bench/make_replies.py "$work/www"
tls_client=() tls_curl=() tls_server=""
if [ "$scheme" = https ]; then
  ec=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
  openssl req -x509 "${ec[@]}" -keyout "$work/root.key" -out "$work/root.pem" -days 2 -subj /CN=bench-root 2>/dev/null
  openssl req -new "${ec[@]}" -keyout "$work/server.key" -out "$work/server.csr" -subj /CN=127.0.0.1 2>/dev/null
  openssl x509 -req -in "$work/server.csr" -CA "$work/root.pem" -CAkey "$work/root.key" -days 2 \
    -extfile <(printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n') -out "$work/server.pem" 2>/dev/null
  tls_client=(--ca-file "$work/root.pem") tls_curl=(--cacert "$work/root.pem")
  tls_server=" ssl; ssl_certificate $work/server.pem; ssl_certificate_key $work/server.key"
fi
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

cat > "$work/nginx.conf" <<CONF
daemon on;
pid $work/nginx.pid;
error_log $work/error.log;
events {}
http {
  access_log off;
  client_body_temp_path $work/body;
  server {
    listen 127.0.0.1:$port$tls_server;
    root $work/www;
    # Static files answer POST too.
    error_page 405 =200 \$uri;
    location ~ \.json\$ { default_type application/json; }
    location ~ \.sse\$ { default_type text/event-stream; }
    # Without a known length, nginx sends the file in chunks.
    location ^~ /chunked/ {
      alias $work/www/;
      default_type application/json;
      ssi on;
      ssi_types application/json;
    }
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work"
sleep 0.3

body='{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"_meta":{"io.modelcontextprotocol/clientCapabilities":{},"io.modelcontextprotocol/clientInfo":{"name":"quorvalin-wait","version":"0.1.6"},"io.modelcontextprotocol/protocolVersion":"2026-07-28"},"arguments":{"handle":"sub_bench","max_bytes":16384,"max_events":10,"wait":true},"name":"receive"}}'

peak_kib() {  # median peak RSS of a command over $runs runs
  for _ in $(seq "$runs"); do /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; done | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

printf '%-16s %12s %12s %8s %12s %12s %8s\n' reply wait_ms curl_ms ratio wait_MiB curl_MiB ratio
for reply in "${replies[@]}"; do
  path=${paths[$reply]}
  url="$scheme://127.0.0.1:$port$path"
  wait_cmd=("$wait_binary" --handle sub_bench --url "$url" "${tls_client[@]}")
  curl_cmd=(curl -s -o /dev/null "${tls_curl[@]}" -X POST -H 'content-type: application/json'
            -H 'accept: application/json, text/event-stream' --data-binary "$body" "$url")
  # Paired runs: one of each program in turn, so that the shared machine's
  # slow and fast spells fall on both alike; the ratio is the median of the
  # pairs' ratios.
  hyperfine -N -w 3 -r 2 --output=null "$(printf '%q ' "${wait_cmd[@]}")" "$(printf '%q ' "${curl_cmd[@]}")" >/dev/null
  for pair in $(seq "$runs"); do
    hyperfine -N -r 1 --output=null --export-json "$work/pair$pair.json" \
      "$(printf '%q ' "${wait_cmd[@]}")" "$(printf '%q ' "${curl_cmd[@]}")" >/dev/null 2>&1
  done
  read -r wait_ms curl_ms ratio < <(python3 - "$work" "$runs" <<'PY'
import json, statistics, sys
pairs = [[r["median"] * 1000 for r in json.load(open(f"{sys.argv[1]}/pair{i}.json"))["results"]]
         for i in range(1, int(sys.argv[2]) + 1)]
print(round(statistics.median(w for w, _ in pairs), 2), round(statistics.median(c for _, c in pairs), 2),
      round(statistics.median(w / c for w, c in pairs), 2))
PY
)
  wait_kib=$(peak_kib "${wait_cmd[@]}")
  curl_kib=$(peak_kib "${curl_cmd[@]}")
  python3 - "$reply" "$wait_ms" "$curl_ms" "$ratio" "$wait_kib" "$curl_kib" "$(stat -c %s "$work/www/${path##*/}")" <<'PY'
import sys
reply, wait_ms, curl_ms, ratio, wait_kib, curl_kib, size = sys.argv[1], *map(float, sys.argv[2:])
print(f"{reply:<16} {wait_ms:12.2f} {curl_ms:12.2f} {ratio:8.2f} {wait_kib/1024:12.1f} {curl_kib/1024:12.1f} {wait_kib/curl_kib:8.2f}   reply {size/1048576:.1f} MiB, peak/reply {wait_kib*1024/size:.2f}")
PY
done
