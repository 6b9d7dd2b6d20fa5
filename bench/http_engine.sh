#!/usr/bin/env bash
# Runs the HTTP engine benchmark against nginx on loopback, with wrk on the same files as the
# ceiling. Usage: bench/http_engine.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-5}"
# A free loopback port unless one is given.
port="${OMBRIX_BENCH_PORT:-$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')}"

if ! command -v nginx >/dev/null; then
  if [ "$(id -u)" = 0 ]; then apt-get install -y nginx-light; else
    echo "nginx is missing: sudo apt-get install -y nginx-light" >&2; exit 1; fi
fi
command -v wrk >/dev/null || { echo "wrk is missing (apt-get install -y wrk): ceiling skipped" >&2; }

node scripts/build.js bench >/dev/null

dir="$(mktemp -d /tmp/ombrix-bench-XXXXXX)"
chmod 755 "$dir"
trap 'kill "$(cat "$dir/nginx.pid" 2>/dev/null)" 2>/dev/null || true; rm -rf "$dir"' EXIT
mkdir -p "$dir/www" "$dir/logs"
printf '{"id":"bench","object":"chat.completion","choices":[{"message":{"content":"ok"}}]}\n' > "$dir/www/small.json"
head -c $((64 * 1024 * 1024)) /dev/zero > "$dir/www/large.bin"
user_line=""
[ "$(id -u)" = 0 ] && user_line="user root;"
cat > "$dir/nginx.conf" <<CONF
$user_line
worker_processes 2;
pid $dir/nginx.pid;
error_log $dir/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  keepalive_timeout 60s;
  client_body_temp_path $dir/logs;
  proxy_temp_path $dir/logs;
  fastcgi_temp_path $dir/logs;
  uwsgi_temp_path $dir/logs;
  scgi_temp_path $dir/logs;
  server {
    listen 127.0.0.1:$port backlog=4096;
    root $dir/www;
    location /slow/ { alias $dir/www/; limit_rate 2k; }
  }
}
CONF
nginx -p "$dir" -c "$dir/nginx.conf"
for _ in $(seq 50); do [ -s "$dir/nginx.pid" ] && break; sleep 0.1; done

small="http://127.0.0.1:$port/small.json"
large="http://127.0.0.1:$port/large.bin"
ulimit -n 65536 2>/dev/null || true
echo "machine: $(nproc) cores; nginx with 2 workers on 127.0.0.1:$port; ${seconds}s per figure"
if command -v wrk >/dev/null; then
  for c in 64 1000; do
    printf 'wrk (ceiling)  c=%-5s ' "$c"
    wrk -t4 -c"$c" -d"${seconds}s" "$small" | awk '/Requests\/sec/ {printf "%10.0f req/s\n", $2}'
  done
  printf 'wrk (ceiling)  large  '
  wrk -t4 -c4 -d"${seconds}s" "$large" | awk '/Transfer\/sec/ {print $2 " per second"}'
fi
build/bench/http_engine "$small" "$large" "http://127.0.0.1:$port/slow/large.bin" "$seconds"
