# Settings of the Windows build, included by the top-level CMakeLists.txt when
# cross-building with mingw-w64 (or building on Windows with it).

# The window program qel.exe is built when the WebView2 SDK's headers are
# given (QEL_WEBVIEW2_SDK, cmake/WebView2Sdk.cmake); the backend, qel-bridge.exe
# and the tests are built either way.
include(${CMAKE_CURRENT_LIST_DIR}/WebView2Sdk.cmake)
if(QEL_WEBVIEW2_SDK)
  set(QEL_WINDOW ON CACHE BOOL "" FORCE)
  enable_language(RC)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsIcon.cmake)
else()
  message(STATUS "Windows: no WebView2 SDK given (QEL_WEBVIEW2_SDK): the window program is left out")
  set(QEL_WINDOW OFF CACHE BOOL "" FORCE)
endif()
if(QEL_SANITIZE OR QEL_FUZZ)
  message(FATAL_ERROR "The sanitizer and fuzz builds are Linux builds")
endif()

# Windows 10 and later; wide-character Windows functions only.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN
  NOMINMAX)
# Static programs: nothing of the compiler's runtime has to travel beside them.
add_link_options(-static -static-libgcc -static-libstdc++)

# asio and nlohmann/json are header-only. The machine's /usr/include cannot be
# put on the include path (it would pull glibc headers in), so the build gets a
# folder of links to just those headers.
set(QEL_HEADER_ONLY_ROOT "/usr/include" CACHE PATH "Where the asio and nlohmann headers live")
set(QEL_CROSS_HEADERS ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${QEL_CROSS_HEADERS})
foreach(name asio asio.hpp nlohmann)
  if(NOT EXISTS ${QEL_HEADER_ONLY_ROOT}/${name})
    message(FATAL_ERROR "Missing ${QEL_HEADER_ONLY_ROOT}/${name} (packages libasio-dev, nlohmann-json3-dev)")
  endif()
  file(CREATE_LINK ${QEL_HEADER_ONLY_ROOT}/${name} ${QEL_CROSS_HEADERS}/${name} SYMBOLIC)
endforeach()
include_directories(SYSTEM ${QEL_CROSS_HEADERS})
add_library(nlohmann_json INTERFACE)
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

# Every program in one folder: qel-bridge.exe finds the Remote Desktop watcher
# beside itself, as an installed copy would.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

