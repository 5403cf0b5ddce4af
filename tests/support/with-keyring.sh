#!/bin/sh
# Runs a command inside a private D-Bus session that has its own gnome-keyring
# Secret Service with an unlocked "login" keyring, in throwaway HOME and XDG
# directories, so tests never touch the user's real keyring. The daemon ends
# with the bus when the command has finished; the directories are removed.
#
#   with-keyring.sh COMMAND [ARG...]
#
# Inside, QEL_KEYRING_HOME names the temporary home.
set -eu

if [ "$#" -eq 0 ]; then
  echo "usage: with-keyring.sh COMMAND [ARG...]" >&2
  exit 2
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/qel-keyring.XXXXXX")
cleanup() { rm -rf "$root"; }
trap cleanup EXIT INT TERM

mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home" QEL_KEYRING_HOME="$root/home"
export XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config"
export XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime"
# Without a display nothing can prompt, and nothing autolaunches another bus.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

status=0
dbus-run-session -- sh -c '
  # The keyring password only guards this throwaway keyring.
  printf %s qel-test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # Wait (bounded) until the service answers on the bus.
  i=0
  # NameHasOwner, unlike a call to the service, never activates a second daemon.
  until gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null |
      grep -q true; do
    i=$((i + 1))
    if [ "$i" -ge 100 ]; then echo "with-keyring.sh: keyring did not start" >&2; exit 1; fi
    sleep 0.05
  done
  exec "$@"
' with-keyring "$@" || status=$?
exit "$status"
