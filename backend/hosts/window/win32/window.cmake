# The window program on Windows, qel.exe: Win32 + WebView2, with the page
# carried as resources. Included from the window folder's CMakeLists.txt, so
# paths are relative to that folder. Needs the WebView2 SDK's headers (QEL_WEBVIEW2_SDK,
# target qel_webview2_sdk) and the runtime lookup (qel_webview2_runtime).
find_program(QEL_NODE node REQUIRED)
set(UI_DIR ${QEL_UI_DIR})
include(${CMAKE_CURRENT_SOURCE_DIR}/check_page_tools.cmake)

set(page_dir ${CMAKE_CURRENT_BINARY_DIR}/page)
set(page_rc ${CMAKE_CURRENT_BINARY_DIR}/page_resources.rc)
set(page_table ${CMAKE_CURRENT_BINARY_DIR}/page_resource_table.cpp)
add_custom_command(
  OUTPUT ${page_rc} ${page_table}
  COMMAND ${CMAKE_COMMAND} -DUI_DIR=${QEL_UI_DIR} -P ${CMAKE_CURRENT_SOURCE_DIR}/check_page_tools.cmake
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${page_dir}
  COMMAND ${CMAKE_COMMAND} -E env QEL_PAGE_OUT=${page_dir} ${QEL_NODE} ${QEL_UI_DIR}/build.mjs
  COMMAND ${CMAKE_COMMAND} -DPAGE_DIR=${page_dir} -DRC_OUT=${page_rc} -DTABLE_OUT=${page_table}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/win32/embed_page_resources.cmake
  DEPENDS ${page_inputs} ${CMAKE_CURRENT_SOURCE_DIR}/check_page_tools.cmake
          ${CMAKE_CURRENT_SOURCE_DIR}/win32/embed_page_resources.cmake
  COMMENT "Bundling the page as resources"
  VERBATIM)

set(QEL_WINDOW_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/qel.manifest)
configure_file(win32/qel.manifest.in ${QEL_WINDOW_MANIFEST} @ONLY)
configure_file(win32/qel.rc.in ${CMAKE_CURRENT_BINARY_DIR}/qel.rc @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/qel.rc PROPERTIES
  OBJECT_DEPENDS "${page_rc};${QEL_WINDOW_MANIFEST};${QEL_WINDOWS_ICON}")

add_executable(qel WIN32
  serve_window.cpp
  win32/key_file_chooser.cpp
  win32/main.cpp
  win32/page_resources.cpp
  win32/page_response.cpp
  win32/script_dialogs.cpp
  win32/single_instance.cpp
  win32/title_bar_theme.cpp
  win32/ui_thread.cpp
  win32/view_settings.cpp
  win32/window_geometry.cpp
  win32/window_host.cpp
  ${page_table}
  ${CMAKE_CURRENT_BINARY_DIR}/qel.rc
)
target_include_directories(qel PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(qel PRIVATE qel_window_core qel_commands qel_credentials_credential_manager
  qel_rdp_mstsc qel_webview2_runtime qel_webview2_sdk comctl32 shlwapi shell32 ole32 uuid dwmapi)
# wWinMain, and no console window.
target_link_options(qel PRIVATE -municode)
# The Remote Desktop watcher travels beside it; the icon is made first.
add_dependencies(qel qel-rdp-watch qel-windows-icon)
