# Installation as a desktop application, and a Debian package made from the same rules:
#   <prefix>/lib/zel-ii/       the program, its window module and its decoder module (found beside the program),
#                              and in zel-ii-page/ the module the window's page process loads
#   <prefix>/bin/zel-ii        a link to the program
#   <prefix>/share/applications, share/icons/hicolor, share/mime/packages   the desktop entry, icons, file type
include(GNUInstallDirs)
set(zel_app_id com.zelii.app)
set(zel_libexec ${CMAKE_INSTALL_LIBDIR}/zel-ii)

install(TARGETS zel-ii RUNTIME DESTINATION ${zel_libexec})
install(TARGETS zel_gui LIBRARY DESTINATION ${zel_libexec})
install(TARGETS zel_decode_module LIBRARY DESTINATION ${zel_libexec})
install(TARGETS zel_page LIBRARY DESTINATION ${zel_libexec}/zel-ii-page)
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK ../${zel_libexec}/zel-ii \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zel-ii\" SYMBOLIC)
")
install(FILES hosts/desktop/install/${zel_app_id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES hosts/desktop/install/${zel_app_id}.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
foreach(icon "32x32" "128x128" "128x128@2x")
  set(dir ${icon})
  if(icon STREQUAL "128x128@2x")
    set(dir "256x256")
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/icons/${icon}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${dir}/apps
    RENAME ${zel_app_id}.png)
endforeach()
# Without these the desktop learns of the entry and the file type only at its next cache rebuild.
install(CODE "
  if(NOT DEFINED ENV{DESTDIR})
    execute_process(COMMAND update-mime-database \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/mime\" ERROR_QUIET)
    execute_process(COMMAND update-desktop-database \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\" ERROR_QUIET)
  endif()
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zel-ii)
set(CPACK_PACKAGE_VENDOR "ZEL-II")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Workbench that turns hearing recordings into proofread transcripts")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "ZEL-II developers")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries the program opens on first use are in no file's NEEDED list, so the shared-library
# scan cannot find them: they are named here (libcurl.so.4, libsecret-1.so.0, libcrypto.so.3).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "ffmpeg, gstreamer1.0-plugins-good, gstreamer1.0-libav, libcurl4 (>= 7.85.0), libsecret-1-0 (>= 0.20), libssl3 (>= 3.0)")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/hosts/desktop/install/postinst ${PROJECT_SOURCE_DIR}/hosts/desktop/install/postrm)
include(CPack)
