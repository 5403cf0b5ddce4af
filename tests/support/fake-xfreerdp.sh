#!/bin/sh
# A stand-in for FreeRDP's xfreerdp, placed first on PATH (as "xfreerdp") by the
# launcher tests. It records, in the directory $QEL_FAKE_RDP_DIR (which lies
# outside the test's HOME):
#   pid      its process id
#   args     its arguments, one per line
#   sid      its session id (the launcher starts it in a session of its own)
#   stdin    what it read on standard input until end of file
#   credential  "present" when the Secret Service holds the Remote Desktop
#            credential for its /v: address while it runs, else "missing"
#   config   its XDG_CONFIG_HOME, then that folder's mode and the entries in it
#   streams  "tty" or "other" for its standard output and error
#   started  written last, once all of the above is there
# Then it prints the lines of the file $QEL_FAKE_RDP_OUTPUT if there is one
# (as xfreerdp's log would come; "@PID@" there becomes its process id, which
# the client's own log lines carry), or else one line, on standard output (which
# must never reach the host's protocol channel), and runs until the file
# "release" appears there (at most 20 s). It exits with $QEL_FAKE_RDP_EXIT
# (default 0).
set -u
dir=${QEL_FAKE_RDP_DIR:?}
echo "$$" >"$dir/pid"
: >"$dir/args"
address=
for arg in "$@"; do
  printf '%s\n' "$arg" >>"$dir/args"
  case $arg in /v:*) address=${arg#/v:} ;; esac
done
cut -d' ' -f6 "/proc/$$/stat" >"$dir/sid"
cat >"$dir/stdin"
# secret-tool prints the attributes on standard error, the secret on standard output.
if secret-tool search --all kind domain-password target "TERMSRV/$address" 2>&1 >/dev/null |
    grep -q '^attribute.target = '; then
  echo present >"$dir/credential"
else
  echo missing >"$dir/credential"
fi
{
  printf '%s\n' "${XDG_CONFIG_HOME:-<unset>}"
  if [ -n "${XDG_CONFIG_HOME:-}" ] && [ -d "$XDG_CONFIG_HOME" ]; then
    stat -c %a "$XDG_CONFIG_HOME"
    ls -A "$XDG_CONFIG_HOME"
  fi
} >"$dir/config"
out=other
err=other
if [ -t 1 ]; then out=tty; fi
if [ -t 2 ]; then err=tty; fi
printf '%s\n%s\n' "$out" "$err" >"$dir/streams"
: >"$dir/started"
if [ -n "${QEL_FAKE_RDP_OUTPUT:-}" ]; then
  sed "s/@PID@/$$/g" "$QEL_FAKE_RDP_OUTPUT"
else
  echo "stand-in xfreerdp: connecting to $address"
fi
i=0
while [ ! -e "$dir/release" ] && [ "$i" -lt 400 ]; do
  sleep 0.05
  i=$((i + 1))
done
exit "${QEL_FAKE_RDP_EXIT:-0}"
