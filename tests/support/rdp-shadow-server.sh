#!/bin/sh
# A loopback Remote Desktop server for one test: Xvfb plus FreeRDP's shadow
# server with NLA, checking logins against a SAM file made for one user.
#
#   rdp-shadow-server.sh PORT USER DIR     (the password comes on standard input)
#
# Writes the SAM file and the logs (DIR/shadow.log, DIR/xvfb.log) into DIR,
# prints "ready :<display>" once the server listens on 127.0.0.1:PORT, and runs
# until it is sent TERM; then it stops both processes it started.
set -u
port=$1
user=$2
dir=$3
IFS= read -r password

# The SAM line holds the NT hash: MD4 of the password in UTF-16LE.
hash=$(printf %s "$password" | iconv -f UTF-8 -t UTF-16LE |
  openssl dgst -md4 -provider legacy -provider default | awk '{print $NF}')
printf '%s:::%s:::\n' "$user" "$hash" >"$dir/sam"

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

# An odd screen size tells our X server apart from any other on the machine.
size=1031x777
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
  DISPLAY=$display freerdp-shadow-cli /bind-address:127.0.0.1 "/port:$port" +auth /sec:nla \
    "/sam-file:$dir/sam" >"$dir/shadow.log" 2>&1 &
  shadow=$!
  i=0
  until ss -Hltn "sport = :$port" | grep -q LISTEN; do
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
