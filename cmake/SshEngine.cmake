# The SSH engine: libssh2 1.11.1 built statically from Debian's source by
# scripts/deps/build-ssh-engine.sh, with OpenSSL on Linux and mbedTLS on Windows.
# It is built once per recipe and platform into QEL_DEPS_DIR (shared by the
# build directories of one checkout) at configure time, and offered as the
# target qel::libssh2.

if(WIN32)
  set(_qel_default_crypto mbedtls)
else()
  set(_qel_default_crypto openssl)
endif()
set(QEL_SSH_CRYPTO ${_qel_default_crypto} CACHE STRING "Crypto library under libssh2 (openssl or mbedtls)")
set_property(CACHE QEL_SSH_CRYPTO PROPERTY STRINGS openssl mbedtls)
set(QEL_DEPS_DIR ${CMAKE_SOURCE_DIR}/.deps CACHE PATH "Where libraries built from source are kept")

set(_qel_recipe
  ${CMAKE_SOURCE_DIR}/scripts/deps/build-ssh-engine.sh
  ${CMAKE_SOURCE_DIR}/scripts/deps/debian-source.sh)
file(GLOB _qel_patches ${CMAKE_SOURCE_DIR}/third_party/patches/libssh2/*.patch
     ${CMAKE_SOURCE_DIR}/third_party/patches/mbedtls/*.patch)
list(SORT _qel_patches)
# A change to the recipe or its patches builds the engine anew.
set(_qel_fingerprint "${QEL_SSH_CRYPTO};${CMAKE_SYSTEM_NAME};${CMAKE_C_COMPILER}")
foreach(_file IN LISTS _qel_recipe _qel_patches)
  file(SHA256 ${_file} _hash)
  string(APPEND _qel_fingerprint ";${_hash}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_file})
endforeach()
string(SHA256 _qel_fingerprint "${_qel_fingerprint}")
string(SUBSTRING ${_qel_fingerprint} 0 12 _qel_fingerprint)
set(_qel_prefix ${QEL_DEPS_DIR}/ssh-engine-${CMAKE_SYSTEM_NAME}-${QEL_SSH_CRYPTO}-${_qel_fingerprint})

if(NOT EXISTS ${_qel_prefix}/.complete)
  file(MAKE_DIRECTORY ${QEL_DEPS_DIR})
  # Two build directories configured at once build it once.
  file(LOCK ${QEL_DEPS_DIR}/ssh-engine.lock TIMEOUT 900)
  if(NOT EXISTS ${_qel_prefix}/.complete)
    message(STATUS "Building libssh2 1.11.1 (${QEL_SSH_CRYPTO}) from Debian's source into ${_qel_prefix}")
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
              ${CMAKE_SOURCE_DIR}/scripts/deps/build-ssh-engine.sh ${QEL_SSH_CRYPTO} ${_qel_prefix} ${_toolchain}
      RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
      file(LOCK ${QEL_DEPS_DIR}/ssh-engine.lock RELEASE)
      message(FATAL_ERROR "Building libssh2 from source failed (${_result})")
    endif()
  endif()
  file(LOCK ${QEL_DEPS_DIR}/ssh-engine.lock RELEASE)
endif()

add_library(qel::libssh2 STATIC IMPORTED GLOBAL)
set_target_properties(qel::libssh2 PROPERTIES
  IMPORTED_LOCATION ${_qel_prefix}/lib/libssh2.a
  INTERFACE_INCLUDE_DIRECTORIES ${_qel_prefix}/include)
if(QEL_SSH_CRYPTO STREQUAL "openssl")
  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
  target_link_libraries(qel::libssh2 INTERFACE OpenSSL::Crypto)
else()
  target_link_libraries(qel::libssh2 INTERFACE
    ${_qel_prefix}/lib/libmbedcrypto.a)
  if(WIN32)
    target_link_libraries(qel::libssh2 INTERFACE ws2_32 bcrypt)
  endif()
endif()
