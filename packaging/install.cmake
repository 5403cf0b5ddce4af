# Installing QEL like any desktop program: the desktop entry under
# share/applications and the icon under share/icons/hicolor/<size>/apps, both
# named after the application id so that desktops match the running window to
# them. The executable (bin/qel) and the 256-pixel icon are installed by
# backend/hosts/window/CMakeLists.txt; this file adds the other icon sizes, drawn by
# the same code as the window's own icon, and the desktop entry.
#
# Included from the top-level CMakeLists.txt after the backend, so that the
# targets qel and qel-icon-png exist.
if(NOT TARGET qel OR NOT TARGET qel-icon-png)
  return()
endif()

include(GNUInstallDirs)

set(QEL_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(qel_icon_dir ${CMAKE_BINARY_DIR}/packaging/icons)

# Sizes that desktops commonly ask for; 256 comes with the program's own rules.
set(QEL_ICON_SIZES 16 24 32 48 64 128 512)
set(qel_icon_files)
foreach(size IN LISTS QEL_ICON_SIZES)
  set(png ${qel_icon_dir}/${size}/${QEL_APPLICATION_ID}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${qel_icon_dir}/${size}
    COMMAND qel-icon-png ${size} ${png}
    DEPENDS qel-icon-png
    VERBATIM)
  list(APPEND qel_icon_files ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(qel-icon-sizes ALL DEPENDS ${qel_icon_files})

install(FILES ${QEL_PACKAGING_DIR}/${QEL_APPLICATION_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
