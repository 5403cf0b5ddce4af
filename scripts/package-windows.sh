#!/usr/bin/env bash
# Builds the Windows package from a configured Windows build (default
# build-windows/): an NSIS installer and a portable zip holding the same files,
# qel.exe, qel-rdp-watch.exe and the licence notices of everything compiled in.
#
#   scripts/package-windows.sh [--webview2-sdk DIR] [--no-build] [build-windows-dir]
#
# The build's settings (version, SSH engine, page folder, strip tool) come from
# <build>/packaging/package-windows.conf, written when CMake configures it.
# The WebView2 SDK folder (its licence travels with the program) is, in order:
# --webview2-sdk, $QEL_WEBVIEW2_SDK, the build's setting. Without --no-build the
# script first builds what it packs; the build's target qel-windows-package
# runs it with --no-build. Writes <build>/package/QEL-<version>-x64-setup.exe
# and QEL-<version>-x64-portable.zip; exits non-zero, naming what is missing,
# if anything is.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

die() {
  echo "package-windows: $*" >&2
  exit 1
}

sdk=${QEL_WEBVIEW2_SDK:-}
build_first=1
build=
while (($#)); do
  case $1 in
    --webview2-sdk)
      (($# >= 2)) || die "--webview2-sdk needs a folder"
      sdk=$2
      shift 2
      ;;
    --no-build)
      build_first=0
      shift
      ;;
    -h | --help)
      sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    -*) die "unknown option $1" ;;
    *)
      [[ -z $build ]] || die "one build folder only"
      build=$1
      shift
      ;;
  esac
done
build=${build:-$top/build-windows}
[[ -d $build ]] || die "no build folder $build (configure it: cmake -S . -B build-windows --toolchain cmake/windows-x86_64-toolchain.cmake)"
build=$(cd "$build" && pwd)

conf=$build/packaging/package-windows.conf
[[ -f $conf ]] || die "$conf is missing: $build is not a configured Windows build of QEL"
setting() { # name: its value in the build's settings
  sed -n "s/^$1=//p" "$conf" | tail -n 1
}
version=$(setting version)
engine=$(setting ssh_engine)
ui_dir=$(setting ui_dir)
icon=$(setting icon)
strip=$(setting strip)
[[ -n $sdk ]] || sdk=$(setting webview2_sdk)
[[ $version =~ ^[0-9]+(\.[0-9]+){1,3}$ ]] || die "the build's version '$version' is not a dotted number"

[[ -x $strip ]] || die "the build's strip tool '$strip' is missing"
for tool in makensis zip node; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps.sh installs it)"
done

if ((build_first)); then
  [[ -f $build/CMakeCache.txt ]] || die "$build is not a CMake build folder"
  build_targets=$(cmake --build "$build" --target help)
  grep -qx '\.\.\. qel' <<<"$build_targets" ||
    die "the build has no target qel: configure it with -DQEL_WEBVIEW2_SDK=<folder of the WebView2 SDK>"
  cmake --build "$build" -j"$(nproc)" --target qel qel-rdp-watch qel-windows-icon
fi

bin=$build/bin
for program in qel.exe qel-rdp-watch.exe; do
  [[ -f $bin/$program ]] || die "$bin/$program is missing: build the targets qel and qel-rdp-watch first"
done
[[ -f $icon ]] || die "$icon is missing: build the target qel-windows-icon first"

out=$build/package
stage=$out/stage
name=QEL-$version-x64
rm -rf "$stage" "$out/$name-setup.exe" "$out/$name-portable.zip"
# Half-made files do not outlive a failure.
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/QEL/licenses"
# Without the debugging information of the build (RelWithDebInfo), which is
# most of each file's size; the build's own copies keep it.
for program in qel.exe qel-rdp-watch.exe; do
  "$strip" --strip-all -o "$stage/QEL/$program" "$bin/$program" || die "$strip failed on $program"
done

# --- The licence notices ----------------------------------------------------
# Text files for Notepad: CRLF line ends whatever the source had.
notice() { # output name, source file...
  local file
  for file in "${@:2}"; do
    [[ -f $file ]] || die "licence file $file is missing"
  done
  cat "${@:2}" | sed 's/\r$//; s/$/\r/' >"$stage/QEL/licenses/$1"
}
package_version() { # Debian package: the upstream version it packs
  local version
  version=$(dpkg-query -W -f='${Version}' "$1" 2>/dev/null) || { echo "(version unknown)"; return; }
  version=${version#*:}
  echo "${version%%-*}"
}
index=$stage/index.txt
listed() { # line of the index
  printf '%s\n' "$1" >>"$index"
}
cat >"$index" <<EOF
QEL $version for Windows: the notices of the third-party software compiled
into qel.exe and qel-rdp-watch.exe (both linked statically) or into the page
qel.exe carries. Each file in this folder holds one component's copyright and
licence terms.

EOF

[[ -f $sdk/LICENSE.txt ]] || die "the WebView2 SDK's LICENSE.txt is not in '$sdk' (give the SDK folder with --webview2-sdk)"
sdk_version=$(sed -n 's:.*<version>\(.*\)</version>.*:\1:p' "$sdk"/*.nuspec 2>/dev/null | head -n 1)
notice WebView2-SDK.txt "$sdk/LICENSE.txt"
listed "WebView2-SDK.txt    Microsoft WebView2 SDK ${sdk_version:-} (interface definitions), BSD-style licence"

[[ -f $engine/include/libssh2.h ]] || die "the SSH engine is not at '$engine'"
libssh2_version=$(sed -n 's/^#define LIBSSH2_VERSION *"\(.*\)"/\1/p' "$engine/include/libssh2.h")
notice libssh2.txt "$engine/share/doc/libssh2/COPYING"
listed "libssh2.txt         libssh2 $libssh2_version, BSD 3-clause licence"

# OpenSSL's libcrypto, under libssh2: its licence file comes with the engine.
openssl_header=$engine/include/openssl/opensslv.h
[[ -f $openssl_header ]] || die "OpenSSL's headers are not in '$engine/include'"
openssl_version=$(sed -n 's/^# *define OPENSSL_FULL_VERSION_STR *"\(.*\)"/\1/p' "$openssl_header")
openssl_licence_file=$engine/share/doc/openssl/LICENSE.txt
[[ -f $openssl_licence_file ]] && grep -q "Apache License" "$openssl_licence_file" ||
  die "OpenSSL's licence is not the Apache License 2.0 in '$openssl_licence_file': check the notice written for it"
notice OpenSSL.txt "$openssl_licence_file"
listed "OpenSSL.txt         OpenSSL $openssl_version (libcrypto, the crypto under libssh2), Apache License 2.0"

# Every runtime dependency of the page goes into its bundle.
[[ -f $ui_dir/package.json ]] || die "the page's package.json is not in '$ui_dir'"
json() { # file, JavaScript expression on its object "p"
  node -e 'const p = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    console.log([].concat(eval(process.argv[2])).join("\n"))' "$1" "$2"
}
mapfile -t page_packages < <(json "$ui_dir/package.json" 'Object.keys(p.dependencies || {})')
for package in "${page_packages[@]}"; do
  folder=$ui_dir/node_modules/$package
  [[ -f $folder/package.json ]] || die "$folder is missing: run npm ci in $ui_dir"
  licence_file=$(find "$folder" -maxdepth 1 -iname 'licen[cs]e*' -print -quit)
  [[ -n $licence_file ]] || die "$package has no licence file in $folder"
  file=$(echo "${package#@}" | tr '/' '-').txt
  notice "$file" "$licence_file"
  listed "$(printf '%-19s %s %s (in the page), %s licence' "$file" "$package" \
    "$(json "$folder/package.json" p.version)" "$(json "$folder/package.json" 'p.license || "see file"')")"
done

notice nlohmann-json.txt /usr/share/doc/nlohmann-json3-dev/copyright
listed "nlohmann-json.txt   JSON for Modern C++ $(package_version nlohmann-json3-dev), MIT licence"
notice asio.txt /usr/share/doc/libasio-dev/copyright
listed "asio.txt            Asio $(package_version libasio-dev), Boost Software License 1.0"
notice mingw-w64.txt /usr/share/doc/mingw-w64-x86-64-dev/copyright
listed "mingw-w64.txt       mingw-w64 runtime and winpthreads $(package_version mingw-w64-x86-64-dev), ZPL 2.1, MIT and others"
notice gcc-runtime.txt /usr/share/doc/g++-mingw-w64-x86-64-posix/copyright
listed "gcc-runtime.txt     GCC's libstdc++ and libgcc $(package_version g++-mingw-w64-x86-64-posix), GPL 3 with the GCC Runtime Library Exception"

notice README.txt "$index"
rm "$index"

# --- The installer and the zip ---------------------------------------------
# The installer's file list, written out so that the uninstaller removes
# exactly these files and nothing a user put beside them.
files_nsh=$stage/files.nsh
{
  echo "!macro QelInstallFiles"
  echo "  SetOutPath \"\$INSTDIR\""
  for file in "$stage/QEL"/*.exe; do echo "  File \"$file\""; done
  echo "  SetOutPath \"\$INSTDIR\\licenses\""
  for file in "$stage/QEL/licenses"/*; do echo "  File \"$file\""; done
  echo "  SetOutPath \"\$INSTDIR\""
  echo "!macroend"
  echo "!macro QelRemoveFiles"
  for file in "$stage/QEL"/*.exe; do echo "  Delete \"\$INSTDIR\\${file##*/}\""; done
  for file in "$stage/QEL/licenses"/*; do echo "  Delete \"\$INSTDIR\\licenses\\${file##*/}\""; done
  echo "  RMDir \"\$INSTDIR\\licenses\""
  echo "!macroend"
} >"$files_nsh"

# Windows wants four numbers in a file's version resource.
file_version=$version
while [[ $file_version =~ ^[0-9]+(\.[0-9]+){0,2}$ ]]; do file_version+=.0; done

makensis -V2 -INPUTCHARSET UTF8 \
  -DVERSION="$version" -DFILE_VERSION="$file_version" -DICON="$icon" \
  -DFILES="$files_nsh" -DOUTFILE="$stage/$name-setup.exe" \
  "$top/packaging/windows/qel.nsi" || die "makensis failed"

# The zip unpacks into one folder QEL, without Unix extra attributes.
(cd "$stage" && zip -q -X -r portable.zip QEL) || die "zip failed"

mv "$stage/$name-setup.exe" "$out/$name-setup.exe"
mv "$stage/portable.zip" "$out/$name-portable.zip"
echo "package-windows: $out/$name-setup.exe"
echo "package-windows: $out/$name-portable.zip"
