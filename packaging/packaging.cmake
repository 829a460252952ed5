# Installing and packaging, with CPack:
#   Windows:  vexapage-<version>-win32.zip, one folder holding vexapage.exe,
#             LICENSE.txt and README.txt (made from packaging/README-windows.txt:
#             plain ASCII text with Windows line ends, for every Notepad)
#   Linux:    vexapage-<version>-linux-<arch>.tar.gz, to unpack under a prefix:
#             bin/, share/man/man1/, share/doc/vexapage/ (licence, README)
#             vexapage_<version>_<arch>.deb: /usr/bin/vexapage, its manual
#             page, and Debian's copyright and changelog.gz
#             (<arch> as uname -m and as Debian name the machine: x86_64 and
#             amd64 natively, aarch64 and arm64 from the cross compilers)
# The version everywhere is the project's.
set(CPACK_PACKAGE_NAME vexapage)
set(CPACK_PACKAGE_VENDOR "the Vexapage developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converts the texture pages of .tr2 files to 24-bit BMP images")
# Debian shows the description as it stands: lines within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [=[
Vexapage is a batch converter for texture files. Started in a folder, it
finds every .tr2 source file there (a palette of 256 six-bit colours and a
series of 256 x 256 pages of palette indices), makes a folder per file and
writes every page into it as an uncompressed 24-bit BMP image, img000.bmp
onward.
.
It prints one line per image and ends with exit status 0 when everything was
converted and 1 when something stopped it, so scripts can trust it. An
interrupted run never leaves a cut image behind.]=])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME vexapage-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  install(TARGETS vexapage RUNTIME DESTINATION . COMPONENT program)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt ${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/LICENSE.txt ${PROJECT_BINARY_DIR}/README.txt DESTINATION . COMPONENT program)
else()
  include(GNUInstallDirs)
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_STRIP_FILES ON) # the Windows program is linked stripped already
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" system)
  set(archive_name vexapage-${PROJECT_VERSION}-${system})

  # Manual pages go compressed, as Debian wants them.
  add_custom_command(OUTPUT vexapage.1.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/vexapage.1 vexapage.1
    COMMAND gzip -9nf vexapage.1
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/vexapage.1 VERBATIM)
  add_custom_target(manual_page ALL DEPENDS vexapage.1.gz)

  install(TARGETS vexapage RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  install(FILES ${PROJECT_BINARY_DIR}/vexapage.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT readme)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)

  # Debian's own documents: the licence in its copyright format, made from
  # LICENSE (paragraphs indented, blank lines as " ."), and the changelog.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  string(REGEX REPLACE "^.*\nCopyright \\(c\\) [^\n]*\n\n" "" permission "${licence}")
  string(REGEX REPLACE "\n+$" "" permission "${permission}")
  string(REPLACE "\n\n" "\n.\n" permission "${permission}")
  string(REPLACE "\n" "\n " permission "${permission}")
  file(WRITE ${PROJECT_BINARY_DIR}/debian/copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: vexapage\n\n"
    "Files: *\n"
    "Copyright: 2026 the Vexapage developers\n"
    "License: Expat\n ${permission}\n")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
  add_custom_command(OUTPUT debian/changelog.gz
    COMMAND gzip -9nkf changelog
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/debian
    DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog VERBATIM)
  add_custom_target(debian_changelog ALL DEPENDS debian/changelog.gz)
  install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  if(CMAKE_CROSSCOMPILING)
    # Debian's name for the machine the compilers build for, not this one's:
    # the same as the compilers' but for aarch64, which Debian calls arm64.
    string(REPLACE aarch64 arm64 CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
    # dpkg-shlibdeps looks in that machine's Debian libraries, installed
    # beside this one's (libstdc++6:arm64, ...), and never in the compilers'
    # own copies, which belong to packages no user of that machine has.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
      /lib/${CMAKE_LIBRARY_ARCHITECTURE} /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
  endif()
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the Vexapage developers <vexapage@users.noreply.invalid>")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON) # dpkg-shlibdeps works out the dependencies
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_generators.cmake)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/cpack_generators.cmake.in ${CPACK_PROJECT_CONFIG_FILE} @ONLY)
endif()

include(CPack)
