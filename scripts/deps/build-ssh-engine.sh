#!/usr/bin/env bash
# Builds the SSH engine the program links on every platform: libssh2 1.11.1
# from Debian's source, statically, with OpenSSL (Linux, the system's) or with
# mbedTLS 3.6.6 (Windows, also from Debian's source, built here first).
#
#   build-ssh-engine.sh <openssl|mbedtls> <install prefix> [cmake toolchain file]
#
# Installs lib/ and include/ under the prefix and writes <prefix>/.complete last,
# so an interrupted build is never mistaken for a finished one. CMake calls this
# at configure time (cmake/SshEngine.cmake); it can also be run by hand.
set -euo pipefail
crypto=$1 prefix=$2 toolchain=${3:-}
here=$(cd "$(dirname "$0")" && pwd)

libssh2_version=1.11.1
libssh2_sha256=d9ec76cbe34db98eec3539fe2c899d26b0c837cb3eb466a56b0f109cabf658f7
mbedtls_version=3.6.6
mbedtls_sha256=8fb65fae8dcae5840f793c0a334860a411f884cc537ea290ce1c52bb64ca007a

work="$prefix.work"
rm -rf "$prefix" "$work"
mkdir -p "$work"
jobs=$(nproc 2>/dev/null || echo 2)

common=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$prefix"
  -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DBUILD_SHARED_LIBS=OFF)
[[ -n $toolchain ]] && common+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")

cmake_build() { # source dir, build dir, extra options...
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" "${common[@]}" "$@" >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log" >&2; return 1; }
  cmake --build "$build" -j"$jobs" >"$build.build.log" 2>&1 ||
    { tail -n 60 "$build.build.log" >&2; return 1; }
  cmake --install "$build" >/dev/null
}

fetch() { # package, version, sha256: prints the unpacked source directory
  "$here/debian-source.sh" "$@" "$work" 2>>"$work/fetch.log" | tail -n 1 ||
    { cat "$work/fetch.log" >&2; return 1; }
}

crypto_options=()
case $crypto in
  openssl)
    crypto_options=(-DCRYPTO_BACKEND=OpenSSL)
    ;;
  mbedtls)
    mbedtls_source=$(fetch mbedtls "$mbedtls_version" "$mbedtls_sha256")
    cmake_build "$mbedtls_source" "$work/mbedtls-build" -DENABLE_TESTING=OFF -DENABLE_PROGRAMS=OFF \
      -DUSE_SHARED_MBEDTLS_LIBRARY=OFF -DUSE_STATIC_MBEDTLS_LIBRARY=ON -DMBEDTLS_FATAL_WARNINGS=OFF
    crypto_options=(-DCRYPTO_BACKEND=mbedTLS -DMBEDTLS_INCLUDE_DIR="$prefix/include"
      -DMBEDCRYPTO_LIBRARY="$prefix/lib/libmbedcrypto.a")
    ;;
  *)
    echo "unknown crypto library '$crypto' (openssl or mbedtls)" >&2
    exit 2
    ;;
esac

libssh2_source=$(fetch libssh2 "$libssh2_version" "$libssh2_sha256")
cmake_build "$libssh2_source" "$work/libssh2-build" "${crypto_options[@]}" \
  -DBUILD_STATIC_LIBS=ON -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
  -DENABLE_ZLIB_COMPRESSION=OFF -DLINT=OFF

grep -q "LIBSSH2_VERSION \"$libssh2_version\"" "$prefix/include/libssh2.h" ||
  { echo "the installed libssh2.h is not $libssh2_version" >&2; exit 1; }
rm -rf "$work"
echo "$crypto libssh2 $libssh2_version" >"$prefix/.complete"
