# Finding the WebView2 runtime and starting its environment (Windows window).
# Included from the Windows window's CMake once qel_webview2_sdk exists
# (cmake/WebView2Sdk.cmake); needs qel_window_core for the version rule and the
# notices.
if(TARGET qel_webview2_sdk)
  add_library(qel_webview2_runtime STATIC
    ${CMAKE_CURRENT_LIST_DIR}/webview2_runtime.cpp)
  target_link_libraries(qel_webview2_runtime PUBLIC qel_window_core qel_webview2_sdk qel_common
    user32 advapi32)
endif()
