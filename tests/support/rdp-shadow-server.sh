#!/bin/sh
# A loopback Remote Desktop server for one test: Xvfb plus FreeRDP's shadow
# server with NLA, checking logins against a SAM file made for one user, on
# 127.0.0.1 and ::1, with a certificate made for it.
#
#   rdp-shadow-server.sh PORT USER DIR     (the password comes on standard input)
#   rdp-shadow-server.sh --new-certificate DIR
#
# Writes the SAM file, the certificate (DIR/config/freerdp/shadow/shadow.crt,
# read by the server from its XDG_CONFIG_HOME) and the logs (DIR/shadow.log,
# DIR/xvfb.log) into DIR, prints "ready :<display>" once the server listens, and
# runs until it is sent TERM; then it stops both processes it started.
# --new-certificate replaces the certificate of a running server: connections
# from then on get the new one, as after a reinstall.
set -u

new_certificate() {
  shadow_dir=$1/config/freerdp/shadow
  mkdir -p "$shadow_dir"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=qel-rdp-test-$$" \
    -keyout "$shadow_dir/new.key" -out "$shadow_dir/new.crt" 2>/dev/null || return 1
  mv "$shadow_dir/new.key" "$shadow_dir/shadow.key"
  mv "$shadow_dir/new.crt" "$shadow_dir/shadow.crt"
}

if [ "${1:-}" = --new-certificate ]; then
  new_certificate "$2"
  exit
fi

port=$1
user=$2
dir=$3
IFS= read -r password

# The SAM line holds the NT hash: MD4 of the password in UTF-16LE.
hash=$(printf %s "$password" | iconv -f UTF-8 -t UTF-16LE |
  openssl dgst -md4 -provider legacy -provider default | awk '{print $NF}')
printf '%s:::%s:::\n' "$user" "$hash" >"$dir/sam"
new_certificate "$dir" || {
  echo "rdp-shadow-server.sh: could not make a certificate" >&2
  exit 1
}

xvfb=
shadow=
stop() {
  if [ -n "$shadow" ]; then kill "$shadow" 2>/dev/null; fi
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null; fi
  wait 2>/dev/null
  shadow=
  xvfb=
}
trap 'stop; exit 0' TERM INT
trap stop EXIT

# An unusual screen size tells our X server apart from any other on the machine;
# both sides even, as the server's H.264 encoder needs (an odd width ends every
# session a second after it began).
size=1034x778
# Other X servers may hold a display number in ways a lock file does not show
# (an abstract socket from another mount namespace), so a number counts as ours
# only once a client that connects to it finds our screen.
start_x() {
  display=:$1
  [ -e "/tmp/.X$1-lock" ] && return 1
  # -noreset: the server would reset when the probe below disconnects, and a
  # client connecting during the reset is turned away.
  Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp -noreset >"$dir/xvfb.log" 2>&1 &
  xvfb=$!
  i=0
  while [ "$i" -lt 100 ]; do
    kill -0 "$xvfb" 2>/dev/null || break
    if xdpyinfo -display "$display" 2>/dev/null | grep -q "dimensions: *$size "; then
      return 0
    fi
    i=$((i + 1))
    sleep 0.05
  done
  stop
  return 1
}

start_shadow() {
  DISPLAY=$display XDG_CONFIG_HOME=$dir/config freerdp-shadow-cli '/bind-address:127.0.0.1,[::1]' \
    "/port:$port" +auth /sec:nla "/sam-file:$dir/sam" >"$dir/shadow.log" 2>&1 &
  shadow=$!
  i=0
  until [ "$(ss -Hltn "sport = :$port" | grep -c LISTEN)" -ge 2 ]; do
    i=$((i + 1))
    if [ "$i" -ge 200 ] || ! kill -0 "$shadow" 2>/dev/null; then
      cat "$dir/shadow.log" >>"$dir/failed-starts.log"
      stop
      return 1
    fi
    sleep 0.05
  done
}

base=$(($$ % 400 + 100))
for attempt in 0 1 2 3 4 5 6 7; do
  if start_x $((base + attempt * 37)) && start_shadow; then
    echo "ready $display"
    wait "$shadow"
    exit 0
  fi
done
echo "rdp-shadow-server.sh: the server did not start; last logs:" >&2
cat "$dir/xvfb.log" "$dir/shadow.log" >&2 2>/dev/null
exit 1
