#!/usr/bin/env bash
# Installs what building, running and testing QEL needs on Debian 12, as root.
# Safe to run again: apt skips what is already there.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config clang-format
  # libssh2 is built from Debian's source (scripts/deps): apt-get source, dpkg-source
  dpkg-dev xz-utils bzip2 patch ca-certificates
  libwebkit2gtk-4.1-dev libgtk-3-dev nlohmann-json3-dev
  libasio-dev libbrotli-dev libsecret-1-dev libgtest-dev libgmock-dev libssl-dev
  libfontconfig-dev
  nodejs npm
  # the libFuzzer build of the fuzz targets (tests/fuzz/run.sh)
  clang libclang-rt-14-dev
  # running under a virtual display, and the fonts the page needs
  xvfb x11-utils imagemagick xdotool dbus dbus-x11 fonts-noto-cjk fonts-dejavu-core
  # the end-to-end bench: a native terminal beside the window, and its X probe (XRecord, XDamage)
  xterm libxtst-dev libxdamage-dev
  # real peers for the tests
  openssh-server openssh-client dropbear-bin gnome-keyring libsecret-tools libglib2.0-bin
  # a key-only SSH server (ed25519, curve25519), started per connection by the tests
  tinysshd
  freerdp2-x11 freerdp2-shadow-x11 xrdp xorgxrdp openssl
  chromium webkit2gtk-driver iproute2 procps
  # a PAM module of the tests' own that asks the questions a login test needs
  libpam0g-dev
  # checking the installed desktop entry
  desktop-file-utils
  # the Windows build: mingw-w64 cross compilers, and Wine to run its tests
  g++-mingw-w64-x86-64-posix wine64 wine
  # the Windows package: the icon file, the installer and the portable zip
  icoutils nsis zip
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# Node.js may come from outside apt on some machines; keep that one.
if command -v node >/dev/null && command -v npm >/dev/null; then
  keep=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || keep+=("$p"); done
  missing=("${keep[@]}")
fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
