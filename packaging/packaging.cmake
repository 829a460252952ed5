# Installing and packaging, with CPack:
#   Windows:  vexapage-<version>-win32.zip, one folder holding vexapage.exe,
#             vexapage.html, LICENSE.txt, LICENSE-libdeflate.txt and README.txt
#             (made from packaging/README-windows.txt: plain ASCII text with
#             Windows line ends, for every Notepad)
#   Linux:    vexapage-<version>-linux-<arch>.tar.gz, to unpack under a prefix:
#             bin/, share/man/man1/, share/vexapage/vexapage.html,
#             share/doc/vexapage/ (licences, README)
#             vexapage_<version>_<arch>.deb: /usr/bin/vexapage, its manual
#             page, /usr/share/vexapage/vexapage.html, and Debian's
#             copyright (ours and libdeflate's) and changelog.gz
#             (<arch> as uname -m and as Debian name the machine: x86_64 and
#             amd64 natively, aarch64 and arm64 from the cross compilers)
# The version everywhere is the project's.
set(CPACK_PACKAGE_NAME vexapage)
set(CPACK_PACKAGE_VENDOR "the Vexapage developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converts .tr2 texture pages to BMP or PNG images and back")
# Debian shows the description as it stands: lines within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [=[
Vexapage is a batch converter for texture files. Started in a folder, or
pointed at files and folders, it finds every .tr2 source file (a palette of
256 six-bit colours and a series of 256 x 256 pages of palette indices),
makes a folder per file and writes every page into it as an uncompressed
24-bit BMP image, img000.bmp onward, or with --png as an indexed PNG image
that keeps the source's palette and indices.
.
With --pack it puts edited images back into their sources, keeping the
original the first time; --info shows what a source holds, and --palette
writes its palette for paint programs. A page for web browsers,
/usr/share/vexapage/vexapage.html, converts and packs the same way.
.
It prints one line per image and ends with exit status 0 when everything was
converted and 1 when something failed, so scripts can trust it. An
interrupted run never leaves a cut image or a half-written source behind.]=])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# libdeflate is linked into the program: its licence goes beside ours. Its
# copyright file is in Debian's format; the holders of its sources (the
# "Files: *" paragraph) and the Expat licence's text are read from it, and
# written out plain as LICENSE.libdeflate.
file(READ ${LIBDEFLATE_COPYRIGHT} libdeflate_copyright)
if(NOT libdeflate_copyright MATCHES "\nFiles: \\*\nCopyright: ([^\n]*)\n")
  message(FATAL_ERROR "${LIBDEFLATE_COPYRIGHT} names no holders for Files: *")
endif()
set(libdeflate_holders ${CMAKE_MATCH_1})
if(NOT libdeflate_copyright MATCHES "\n\nLicense: Expat\n(( [^\n]*\n?)+)")
  message(FATAL_ERROR "${LIBDEFLATE_COPYRIGHT} holds no Expat licence text")
endif()
set(libdeflate_permission_debian "${CMAKE_MATCH_1}") # each line indented, blank ones " ."
string(REGEX REPLACE "\n+$" "" libdeflate_permission_debian "${libdeflate_permission_debian}")
string(REGEX REPLACE "(^|\n) \\.(\n|$)" "\\1\\2" libdeflate_permission "${libdeflate_permission_debian}")
string(REGEX REPLACE "(^|\n) " "\\1" libdeflate_permission "${libdeflate_permission}")
file(WRITE ${PROJECT_BINARY_DIR}/LICENSE.libdeflate
  "libdeflate, which compresses the PNG images, is linked into the program.\n\n"
  "Copyright ${libdeflate_holders}\n\n${libdeflate_permission}\n")


# The page (build/web/vexapage.html, from scripts/build_page.sh), the same
# file in every package; scripts/release.sh names it.
set(VEXAPAGE_PAGE "" CACHE FILEPATH "The page to put into the packages as vexapage.html")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME vexapage-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  install(TARGETS vexapage RUNTIME DESTINATION . COMPONENT program)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_BINARY_DIR}/LICENSE.libdeflate ${PROJECT_BINARY_DIR}/LICENSE-libdeflate.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt ${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/LICENSE.txt ${PROJECT_BINARY_DIR}/LICENSE-libdeflate.txt ${PROJECT_BINARY_DIR}/README.txt
    DESTINATION . COMPONENT program)
  if(VEXAPAGE_PAGE)
    install(FILES ${VEXAPAGE_PAGE} DESTINATION . RENAME vexapage.html COMPONENT program)
  endif()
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
  install(FILES LICENSE ${PROJECT_BINARY_DIR}/LICENSE.libdeflate DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)
  if(VEXAPAGE_PAGE)
    install(FILES ${VEXAPAGE_PAGE} DESTINATION ${CMAKE_INSTALL_DATADIR}/vexapage RENAME vexapage.html COMPONENT program)
  endif()

  # Debian's own documents: the licences in its copyright format, ours made
  # from LICENSE (paragraphs indented, blank lines as " ."), libdeflate's as
  # its copyright file gives it; and the changelog.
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
    "License: Expat\n ${permission}\n\n"
    "Files: libdeflate/*\n"
    "Copyright: ${libdeflate_holders}\n"
    "License: Expat\n${libdeflate_permission_debian}\n"
    "Comment: libdeflate, which compresses the PNG images, is linked into\n"
    " /usr/bin/vexapage from Debian's libdeflate-dev.\n")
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
