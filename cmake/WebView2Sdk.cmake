# Microsoft's WebView2 SDK headers for the Windows window: the folder of the
# NuGet package Microsoft.Web.WebView2 (its include/WebView2.h is what is
# used; no loader library is needed, see backend/hosts/window/win32/webview2_runtime.cmake).
# Empty: no window program in this build.
set(QEL_WEBVIEW2_SDK "" CACHE PATH "Folder of the WebView2 SDK (holds include/WebView2.h)")

if(QEL_WEBVIEW2_SDK)
  if(NOT EXISTS ${QEL_WEBVIEW2_SDK}/include/WebView2.h)
    message(FATAL_ERROR "QEL_WEBVIEW2_SDK=${QEL_WEBVIEW2_SDK} holds no include/WebView2.h")
  endif()
  # WebView2.h includes "EventToken.h"; mingw-w64 has it as eventtoken.h.
  set(QEL_WEBVIEW2_SHIM ${CMAKE_BINARY_DIR}/webview2-shim)
  file(CONFIGURE OUTPUT ${QEL_WEBVIEW2_SHIM}/EventToken.h
    CONTENT "#pragma once\n#include <eventtoken.h>\n")
  # The headers and the COM libraries they need; WebView2.h defines the
  # interface IDs itself.
  add_library(qel_webview2_sdk INTERFACE)
  target_include_directories(qel_webview2_sdk SYSTEM INTERFACE
    ${QEL_WEBVIEW2_SHIM} ${QEL_WEBVIEW2_SDK}/include)
  target_link_libraries(qel_webview2_sdk INTERFACE ole32 uuid)
endif()
