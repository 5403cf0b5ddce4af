# The SSH engine: libssh2 1.11.1 built statically on OpenSSL 3 from Debian's
# source by scripts/deps/build-ssh-engine.sh: on the system's OpenSSL on Linux,
# and for Windows on OpenSSL's libcrypto cross-built from Debian's source by the
# same recipe. It is built once per recipe and platform into QEL_DEPS_DIR
# (shared by the build directories of one checkout) at configure time, and
# offered as the target qel::libssh2.

if(WIN32)
  set(_qel_openssl mingw64)
else()
  set(_qel_openssl system)
endif()
set(QEL_DEPS_DIR ${CMAKE_SOURCE_DIR}/.deps CACHE PATH "Where libraries built from source are kept")

set(_qel_recipe
  ${CMAKE_SOURCE_DIR}/scripts/deps/build-ssh-engine.sh
  ${CMAKE_SOURCE_DIR}/scripts/deps/debian-source.sh)
file(GLOB _qel_patches ${CMAKE_SOURCE_DIR}/third_party/patches/libssh2/*.patch
     ${CMAKE_SOURCE_DIR}/third_party/patches/openssl/*.patch)
list(SORT _qel_patches)
# A change to the recipe or its patches builds the engine anew.
set(_qel_fingerprint "${_qel_openssl};${CMAKE_SYSTEM_NAME};${CMAKE_C_COMPILER}")
foreach(_file IN LISTS _qel_recipe _qel_patches)
  file(SHA256 ${_file} _hash)
  string(APPEND _qel_fingerprint ";${_hash}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_file})
endforeach()
string(SHA256 _qel_fingerprint "${_qel_fingerprint}")
string(SUBSTRING ${_qel_fingerprint} 0 12 _qel_fingerprint)
set(_qel_prefix ${QEL_DEPS_DIR}/ssh-engine-${CMAKE_SYSTEM_NAME}-openssl-${_qel_fingerprint})

if(NOT EXISTS ${_qel_prefix}/.complete)
  file(MAKE_DIRECTORY ${QEL_DEPS_DIR})
  # Two build directories configured at once build it once; a build for
  # another platform (the Windows one takes many minutes) does not hold it up.
  file(LOCK ${_qel_prefix}.lock TIMEOUT 3600)
  if(NOT EXISTS ${_qel_prefix}/.complete)
    message(STATUS "Building libssh2 1.11.1 on OpenSSL (${_qel_openssl}) from Debian's source into ${_qel_prefix}")
    set(_toolchain "")
    if(CMAKE_TOOLCHAIN_FILE)
      # A relative toolchain path is CMake's to find: in the build tree first,
      # then in the source tree.
      get_filename_component(_toolchain ${CMAKE_TOOLCHAIN_FILE} ABSOLUTE BASE_DIR ${CMAKE_BINARY_DIR})
      if(NOT EXISTS ${_toolchain})
        get_filename_component(_toolchain ${CMAKE_TOOLCHAIN_FILE} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
      endif()
    endif()
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env CC=${CMAKE_C_COMPILER} --unset=CFLAGS --unset=LDFLAGS
              ${CMAKE_SOURCE_DIR}/scripts/deps/build-ssh-engine.sh ${_qel_openssl} ${_qel_prefix} ${_toolchain}
      RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
      file(LOCK ${_qel_prefix}.lock RELEASE)
      message(FATAL_ERROR "Building libssh2 from source failed (${_result})")
    endif()
  endif()
  file(LOCK ${_qel_prefix}.lock RELEASE)
endif()

add_library(qel::libssh2 STATIC IMPORTED GLOBAL)
set_target_properties(qel::libssh2 PROPERTIES
  IMPORTED_LOCATION ${_qel_prefix}/lib/libssh2.a
  INTERFACE_INCLUDE_DIRECTORIES ${_qel_prefix}/include)
if(_qel_openssl STREQUAL "system")
  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
  target_link_libraries(qel::libssh2 INTERFACE OpenSSL::Crypto)
else()
  # libcrypto's own system libraries: sockets, the certificate store and
  # BCryptGenRandom.
  target_link_libraries(qel::libssh2 INTERFACE ${_qel_prefix}/lib/libcrypto.a ws2_32 gdi32 crypt32
    bcrypt)
endif()
