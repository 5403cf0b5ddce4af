#!/usr/bin/env bash
# Installs a built tree into a staging directory (DESTDIR) under the prefix /usr
# and checks that a desktop would find the program: the executable on the usual
# path, a valid desktop entry named after the application id that starts it, and
# the icon at every installed size with the pixel size its folder names.
#
#   check_install.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: check_install.sh BUILD_DIR}
app_id=com.vandremoor.ssh-assistant
stage=$(mktemp -d "${TMPDIR:-/tmp}/qel-install.XXXXXX")
trap 'rm -rf "$stage"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok:   $*"; }

DESTDIR="$stage" cmake --install "$build" --prefix /usr >"$stage.log" 2>&1 || {
  cat "$stage.log"; rm -f "$stage.log"; echo "FAIL: cmake --install"; exit 1; }
rm -f "$stage.log"
root="$stage/usr"

# The executable.
if [[ -f $root/bin/qel && -x $root/bin/qel ]]; then pass "bin/qel is an executable"
else fail "bin/qel missing or not executable"; fi
# The module every web process of the engine loads; qel does not start without it.
guard=$root/lib/qel/web-extension/qel-web-process-guard.so
if [[ -f $guard ]]; then pass "lib/qel/web-extension/qel-web-process-guard.so"
else fail "the web process guard is not installed at lib/qel/web-extension"; fi

# The desktop entry.
desktop=$root/share/applications/$app_id.desktop
if [[ -f $desktop ]]; then
  pass "share/applications/$app_id.desktop"
  if command -v desktop-file-validate >/dev/null; then
    if out=$(desktop-file-validate "$desktop" 2>&1) && [[ -z $out ]]; then
      pass "desktop-file-validate finds nothing to complain about"
    else
      fail "desktop-file-validate: $out"
    fi
  else
    fail "desktop-file-validate is missing: scripts/install-deps.sh installs desktop-file-utils"
  fi
  value() { sed -n "s/^$1=//p" "$desktop" | head -n1; }
  exec_line=$(value Exec)
  [[ ${exec_line%% *} == qel ]] && pass "Exec starts qel" || fail "Exec is '$exec_line'"
  [[ $(value Icon) == "$app_id" ]] && pass "Icon names the application id" || fail "Icon is '$(value Icon)'"
  [[ $(value Type) == Application ]] || fail "Type is '$(value Type)'"
  [[ $(value Terminal) == false ]] || fail "Terminal is '$(value Terminal)'"
  grep -q '^Name=QEL$' "$desktop" || fail "Name is not QEL"
  # The program refuses every argument but --automation: a field code such as %U
  # would make a desktop's launch fail.
  [[ $exec_line != *%* ]] || fail "Exec passes field codes: '$exec_line'"
else
  fail "no desktop entry at share/applications/$app_id.desktop"
fi

# The icons: a PNG of the right size in each hicolor size folder, 256 and a small
# one for menus at least.
png_size() {
  # Width and height are the big-endian words at offsets 16 and 20 of a PNG.
  local hex
  hex=$(od -An -tx1 -j16 -N8 "$1" | tr -d ' \n')
  echo "$((16#${hex:0:8}))x$((16#${hex:8:8}))"
}
icons=0
for dir in "$root"/share/icons/hicolor/*x*/apps; do
  [[ -d $dir ]] || continue
  size=$(basename "$(dirname "$dir")")
  icon=$dir/$app_id.png
  if [[ ! -f $icon ]]; then fail "hicolor/$size has no $app_id.png"; continue; fi
  if [[ $(head -c8 "$icon" | od -An -tx1 | tr -d ' \n') != 89504e470d0a1a0a ]]; then
    fail "hicolor/$size/apps/$app_id.png is not a PNG"; continue
  fi
  actual=$(png_size "$icon")
  [[ $actual == "$size" ]] && pass "icon $size" || fail "icon in $size is $actual"
  icons=$((icons + 1))
done
for needed in 48x48 256x256; do
  [[ -f $root/share/icons/hicolor/$needed/apps/$app_id.png ]] || fail "no $needed icon"
done

# Nothing of the program's own lands outside bin/, share/ and the guard's folder
# (no other libraries, no configuration files: the program keeps its data in the
# user's XDG folders).
stray=$(cd "$root" && find . -type f ! -path './bin/*' ! -path './share/*' \
  ! -path ./lib/qel/web-extension/qel-web-process-guard.so | sort)
[[ -z $stray ]] && pass "nothing outside bin/, share/ and lib/qel/web-extension/" \
  || fail "unexpected files: $stray"

echo "$icons icon sizes installed"
if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "install layout ok"
