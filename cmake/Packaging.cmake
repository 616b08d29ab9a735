# Where `cmake --install` puts the programs, and the packages CPack makes:
# a .deb on Linux, a zip of pondrake.exe with its README and licence on Windows
# (scripts/make-msi.sh makes its installer).
set(PONDRAKE_HOMEPAGE https://github.com/tovask/pondrake)

set(CPACK_PACKAGE_NAME pondrake)
set(CPACK_PACKAGE_VENDOR "The Pondrake developers")
set(CPACK_PACKAGE_CONTACT "The Pondrake developers <tovask@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show the current Autodesk Inventor version and its serial number")
set(CPACK_PACKAGE_HOMEPAGE_URL ${PONDRAKE_HOMEPAGE})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)

if(WIN32)
  # No strip: it rewrites a signed program without its signature, and the
  # MinGW build has no symbols to drop.
  install(TARGETS pondrake pondrake_console RUNTIME DESTINATION .)
  # Named for the Windows user: Notepad opens .txt files.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . RENAME README.txt)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME pondrake-${PROJECT_VERSION}-windows-x86_64)
else()
  set(CPACK_STRIP_FILES ON)
  install(TARGETS pondrake RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Where pondrake looks for it (PONDRAKE_WINDOW_PROGRAM_FROM_BIN).
  install(TARGETS pondrake-window RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/pondrake)
  add_subdirectory(dist)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The window's font, metric-compatible with the one it was laid out in.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-wine)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS wine)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # Lines under 80 characters: Debian shows them as they are.
  string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Pondrake reads which version of Autodesk Inventor is current and the serial"
    "number it is installed under from the registry of a Wine prefix, shows both"
    "in one small window where they can be copied, and saves the serial number to"
    "a text file. Without a display, pondrake --print writes both to the standard"
    "output.")
endif()

include(CPack)
