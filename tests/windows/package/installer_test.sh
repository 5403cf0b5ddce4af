#!/usr/bin/env bash
# The Windows package under Wine: the installer refuses a Windows older than
# 10; run silently it installs for the current user the files of the portable
# zip (byte for byte), the uninstaller, the Start-menu shortcut and the
# "Apps & features" entry; installer and uninstaller carry the application
# icon; the uninstaller, started the way Windows starts it (the entry's
# QuietUninstallString), removes all of that and only that: a file of the
# user's in the program folder and the user's data folder stay. Everything
# the test adds to the Wine prefix is removed again, whatever the outcome.
#   installer_test.sh <wine-run.sh> <version> <setup.exe> <portable.zip> <qel.ico>
set -euo pipefail
wine_run=$1 version=$2 setup=$3 zip=$4 icon=$5
for file in "$setup" "$zip" "$icon"; do
  [[ -f $file ]] || { echo "FAIL: $file is missing"; exit 1; }
done
# No desktop entries for the shortcut in the Linux user's menus.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine() { "$wine_run" "$@" </dev/null; }

status=0
fail() {
  echo "FAIL: $*"
  status=1
}
work=$(mktemp -d)
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QEL'
app_defaults_root='HKCU\Software\Wine\AppDefaults'
app_defaults="$app_defaults_root\\${setup##*/}"

# Should this be the wineserver's first program, Wine's background services
# start now, on nothing, rather than holding the test's output open later.
wine cmd.exe /c exit 0 >/dev/null 2>&1

# Where this prefix keeps the user's folders.
mapfile -t folders < <(wine cmd.exe /c 'echo %LOCALAPPDATA%& echo %APPDATA%& echo %TEMP%' | tr -d '\r')
unix_path() { wine winepath.exe -u "$1" | tr -d '\r'; }
local_app_data=$(unix_path "${folders[0]}")
programs=$local_app_data/Programs
install_dir=$programs/QEL
install_dir_windows="${folders[0]}\\Programs\\QEL"
shortcut=$(unix_path "${folders[1]}")/Microsoft/Windows/Start\ Menu/Programs/QEL.lnk
temp=$(unix_path "${folders[2]}")
user_data=$local_app_data/com.vandremoor.ssh-assistant
[[ -d $local_app_data && -d $temp ]] || { echo "FAIL: no user folders in the prefix ($local_app_data, $temp)"; exit 1; }

# What was there before: the test removes only what it finds added.
had_programs=0 had_user_data=0 had_app_defaults=0
wine reg.exe query "$app_defaults_root" >/dev/null 2>&1 && had_app_defaults=1
[[ -d $programs ]] && had_programs=1
[[ -d $user_data ]] && had_user_data=1
uninstaller_copies() { find "$temp" -maxdepth 1 -name '~nsu*.tmp' | sort; }
uninstaller_copies >"$work/copies-before"
user_marker=$user_data/installer-test-marker-$$
cleanup() {
  rm -rf "$install_dir" "$shortcut" "$user_marker"
  ((had_user_data)) || rmdir "$user_data" 2>/dev/null || true
  ((had_programs)) || rmdir "$programs" 2>/dev/null || true
  comm -13 "$work/copies-before" <(uninstaller_copies) | while read -r copy; do rm -rf "$copy"; done
  wine reg.exe delete "$uninstall_key" /f >/dev/null 2>&1 || true
  if ((had_app_defaults)); then
    wine reg.exe delete "$app_defaults" /f >/dev/null 2>&1 || true
  else
    wine reg.exe delete "$app_defaults_root" /f >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
[[ ! -e $install_dir && ! -e $shortcut ]] ||
  { echo "FAIL: an earlier QEL install is in the prefix ($install_dir)"; exit 1; }

windows_version() { # version Wine reports to the installer
  wine reg.exe add "$app_defaults" /v Version /d "$1" /f >/dev/null
}

echo "--- Windows 7: refused, nothing installed"
windows_version win7
if wine "$setup" /S; then fail "the installer ran on Windows 7"; fi
[[ ! -e $install_dir ]] || fail "the refused installer created $install_dir"

echo "--- Windows 10: installed silently"
windows_version win10
wine "$setup" /S || fail "the installer exited with $?"

# The files: those of the zip, byte for byte, and the uninstaller.
mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$zip") || fail "the zip does not unpack"
listing() { (cd "$1" && find . -type f | sed 's:^\./::' | LC_ALL=C sort); }
listing "$work/zip/QEL" >"$work/zip-files"
listing "$install_dir" | grep -vx uninstall.exe >"$work/installed-files" || true
diff -u "$work/zip-files" "$work/installed-files" >"$work/files-diff" ||
  fail "the installed files differ from the zip's: $(cat "$work/files-diff")"
while read -r file; do
  cmp -s "$work/zip/QEL/$file" "$install_dir/$file" 2>/dev/null || fail "$file differs from the zip's"
done <"$work/zip-files"
[[ -f $install_dir/uninstall.exe ]] || fail "no uninstall.exe"
for file in qel.exe qel-rdp-watch.exe licenses/README.txt licenses/WebView2-SDK.txt \
  licenses/libssh2.txt licenses/OpenSSL.txt licenses/nlohmann-json.txt licenses/asio.txt \
  licenses/mingw-w64.txt licenses/gcc-runtime.txt licenses/xterm-xterm.txt; do
  grep -qx "$file" "$work/zip-files" || fail "the package lacks $file"
done

# The shortcut starts qel.exe and shows its icon.
if [[ -f $shortcut ]]; then
  strings -a "$shortcut" | grep -qxF "$install_dir_windows\\qel.exe" ||
    fail "the shortcut does not start $install_dir_windows\\qel.exe"
  strings -a -el "$shortcut" | grep -qF "$install_dir_windows\\qel.exe" ||
    fail "the shortcut takes its icon from elsewhere"
else
  fail "no Start-menu shortcut QEL.lnk"
fi

# The entry in "Apps & features".
wine reg.exe query "$uninstall_key" | tr -d '\r' >"$work/entry" || fail "no uninstall entry"
value() { sed -n "s/^ *$1 *REG_[A-Z_]* *//p" "$work/entry"; }
check_value() { # name, expected
  [[ $(value "$1") == "$2" ]] || fail "$1 is '$(value "$1")', not '$2'"
}
uninstaller="\"$install_dir_windows\\uninstall.exe\""
check_value DisplayName QEL
check_value DisplayVersion "$version"
check_value Publisher Vandremoor
check_value DisplayIcon "$install_dir_windows\\qel.exe,0"
check_value InstallLocation "$install_dir_windows"
check_value UninstallString "$uninstaller"
check_value QuietUninstallString "$uninstaller /S"
check_value NoModify 0x1
check_value NoRepair 0x1

# Installer, uninstaller and program (whose icon the shortcut and the entry
# show) carry the application icon; NSIS's own has other sizes.
icotool -l "$icon" >"$work/icon-sizes"
for program in "$setup" "$install_dir/uninstall.exe" "$install_dir/qel.exe"; do
  wrestool -x --type=14 "$program" >"$work/program.ico" 2>/dev/null || true
  icotool -l "$work/program.ico" 2>/dev/null | cmp -s - "$work/icon-sizes" ||
    fail "${program##*/} does not carry the application icon"
done

echo "--- uninstalled silently, as Windows starts it"
echo "a note of the user's" >"$install_dir/notes.txt"
mkdir -p "$user_data"
echo "the user's data" >"$user_marker"
# The uninstaller copies itself to the temporary folder, starts the copy and
# returns at once; the copy removes the entry last.
quiet=$(value QuietUninstallString)
quiet_program=${quiet%\" /S}
quiet_program=${quiet_program#\"}
wine "$quiet_program" /S || fail "the uninstaller exited with $?"
deadline=$((SECONDS + 120))
while wine reg.exe query "$uninstall_key" >/dev/null 2>&1; do
  ((SECONDS < deadline)) || { fail "the uninstall entry is still there after 120 s"; break; }
  sleep 0.5
done
listing "$install_dir" >"$work/left" 2>/dev/null || true
[[ $(cat "$work/left") == notes.txt ]] ||
  fail "after uninstalling, the program folder holds: $(tr '\n' ' ' <"$work/left") (only notes.txt expected)"
[[ ! -e $shortcut ]] || fail "the shortcut is still there"
[[ -f $user_marker ]] || fail "the user's data folder lost a file"

((status == 0)) && echo "passed"
exit $status
