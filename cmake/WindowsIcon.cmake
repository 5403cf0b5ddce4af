# The application icon for Windows: one .ico of 32-bit images made with
# icotool from the PNGs in packaging/windows/icons/. The PNGs are drawn by
# draw_app_icon (qel-icon-png, a Linux tool the cross build cannot run), so they
# are kept in the source tree; a test of the Linux build checks they still
# match the drawn icon.
#
# Gives the target qel-windows-icon and QEL_WINDOWS_ICON, the .ico's full path,
# for the program's icon resource and for the installer.
include_guard(GLOBAL)

find_program(QEL_ICOTOOL icotool REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/../packaging/windows/icons/sizes.cmake)

# Cached, so that every directory sees it wherever this file was included.
set(QEL_WINDOWS_ICON ${CMAKE_BINARY_DIR}/packaging/qel.ico CACHE INTERNAL "The application icon (.ico)")
set(_qel_icon_pngs)
set(_qel_icon_args)
foreach(_size IN LISTS QEL_WINDOWS_ICON_SIZES)
  set(_png ${CMAKE_CURRENT_LIST_DIR}/../packaging/windows/icons/qel-${_size}.png)
  cmake_path(NORMAL_PATH _png)
  list(APPEND _qel_icon_pngs ${_png})
  # The large image stays PNG-compressed inside the .ico, as Windows expects
  # for 256 px (a bitmap would add a quarter megabyte to every program).
  if(_size GREATER_EQUAL 256)
    list(APPEND _qel_icon_args --raw=${_png})
  else()
    list(APPEND _qel_icon_args ${_png})
  endif()
endforeach()

add_custom_command(
  OUTPUT ${QEL_WINDOWS_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND ${QEL_ICOTOOL} --create --output=${QEL_WINDOWS_ICON} ${_qel_icon_args}
  DEPENDS ${_qel_icon_pngs}
  COMMENT "Making the Windows icon file qel.ico"
  VERBATIM)
add_custom_target(qel-windows-icon DEPENDS ${QEL_WINDOWS_ICON})
