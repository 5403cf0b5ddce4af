#!/usr/bin/env bash
# Builds the SSH engine the program links on every platform: libssh2 1.11.1
# from Debian's source, statically, on OpenSSL 3. On Linux that is the system's
# OpenSSL; for Windows, OpenSSL's libcrypto 3.5.7 is cross-built here first from
# Debian's source as well (static, and only what libssh2 uses), so both
# platforms offer the same algorithms (ed25519, curve25519, chacha20-poly1305,
# AES-GCM among them).
#
#   build-ssh-engine.sh <system|mingw64> <install prefix> [cmake toolchain file]
#
# "system" links the machine's OpenSSL; "mingw64" builds libcrypto for that
# OpenSSL target with the C compiler in CC (the toolchain's). Installs lib/,
# include/ and share/doc/ under the prefix and writes <prefix>/.complete last,
# so an interrupted build is never mistaken for a finished one. CMake calls this
# at configure time (cmake/SshEngine.cmake); it can also be run by hand.
set -euo pipefail
openssl=$1 prefix=$2 toolchain=${3:-}
here=$(cd "$(dirname "$0")" && pwd)

libssh2_version=1.11.1
libssh2_sha256=d9ec76cbe34db98eec3539fe2c899d26b0c837cb3eb466a56b0f109cabf658f7
openssl_version=3.5.7
openssl_sha256=a8c0d28a529ca480f9f36cf5792e2cd21984552a3c8e4aa11a24aa31aeac98e8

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

# OpenSSL's libcrypto for a cross build, with everything libssh2 does not use
# left out: no TLS, no certificates' protocols (CMS, OCSP, CMP, CT, TS), no
# legacy or national ciphers, no post-quantum signatures, no engines or
# loadable modules, no DSA, DES, Blowfish, CAST or RC4 (libssh2 leaves out
# what OpenSSL lacks). Its built-in folders (OPENSSLDIR and the like) are never
# opened: with no configuration file read by itself, no engines and no loadable
# modules, nothing names a file there.
build_libcrypto() { # OpenSSL target
  local target=$1 triplet
  triplet=$(basename "${CC:?CC must name the cross C compiler}")
  triplet=${triplet%-gcc*}
  local source
  source=$(fetch openssl "$openssl_version" "$openssl_sha256")
  local options=(
    no-shared no-module no-dso no-engine no-legacy no-autoload-config no-uplink
    no-apps no-tests no-docs no-filenames
    no-ssl no-tls no-dtls no-quic no-srtp no-nextprotoneg no-psk no-srp no-ktls no-sslkeylog no-comp
    no-ocsp no-cms no-ts no-ct no-cmp no-http no-ui-console
    no-dsa no-des no-bf no-cast no-rc2 no-rc4 no-rc5 no-idea no-seed no-aria no-camellia
    no-sm2 no-sm3 no-sm4 no-gost no-md2 no-md4 no-mdc2 no-whirlpool no-rmd160 no-blake2
    no-siphash no-scrypt no-argon2 no-ocb no-ec2m no-ml-dsa no-ml-kem no-slh-dsa
  )
  (
    cd "$source"
    perl Configure "$target" "${options[@]}" CC="$CC" AR="$triplet-ar" RANLIB="$triplet-ranlib" \
      RC="$triplet-windres" --prefix=/qel-openssl --openssldir=/qel-openssl/ssl --libdir=lib \
      >"$work/openssl.configure.log" 2>&1 ||
      { cat "$work/openssl.configure.log" >&2; exit 1; }
    { make -j"$jobs" build_generated && make -j"$jobs" libcrypto.a; } >"$work/openssl.build.log" 2>&1 ||
      { tail -n 60 "$work/openssl.build.log" >&2; exit 1; }
  )
  mkdir -p "$prefix/lib" "$prefix/include/openssl" "$prefix/share/doc/openssl"
  cp "$source/libcrypto.a" "$prefix/lib/"
  cp "$source"/include/openssl/*.h "$prefix/include/openssl/"
  cp "$source/LICENSE.txt" "$prefix/share/doc/openssl/"
}

crypto_options=(-DCRYPTO_BACKEND=OpenSSL)
case $openssl in
  system) ;;
  mingw64)
    build_libcrypto mingw64
    # The prefix is outside the toolchain's search root (find_* look only in
    # the mingw sysroot there), so the files are named. FindOpenSSL's MinGW
    # branch takes the library from its own LIB_EAY search, over
    # OPENSSL_CRYPTO_LIBRARY: that one is named too. (libssh2 then warns that
    # it found no libcrypto DLL: there is none to find, it is linked in.)
    crypto_options+=(-DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_INCLUDE_DIR="$prefix/include"
      -DOPENSSL_CRYPTO_LIBRARY="$prefix/lib/libcrypto.a" -DLIB_EAY="$prefix/lib/libcrypto.a"
      -DOPENSSL_USE_STATIC_LIBS=ON)
    ;;
  *)
    echo "unknown OpenSSL '$openssl' (system or mingw64)" >&2
    exit 2
    ;;
esac

libssh2_source=$(fetch libssh2 "$libssh2_version" "$libssh2_sha256")
cmake_build "$libssh2_source" "$work/libssh2-build" "${crypto_options[@]}" \
  -DBUILD_STATIC_LIBS=ON -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
  -DENABLE_ZLIB_COMPRESSION=OFF -DLINT=OFF

grep -q "LIBSSH2_VERSION \"$libssh2_version\"" "$prefix/include/libssh2.h" ||
  { echo "the installed libssh2.h is not $libssh2_version" >&2; exit 1; }
if [[ $openssl != system ]]; then
  grep -q "OPENSSL_FULL_VERSION_STR \"$openssl_version\"" "$prefix/include/openssl/opensslv.h" ||
    { echo "the installed opensslv.h is not $openssl_version" >&2; exit 1; }
fi
rm -rf "$work"
echo "libssh2 $libssh2_version on OpenSSL ($openssl)" >"$prefix/.complete"
