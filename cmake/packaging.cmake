# Installation (cmake --install, under any prefix) and the Debian package
# (cpack). Included at the end of the top CMakeLists.txt, once the programs'
# targets exist.
include(GNUInstallDirs)

# ---- Windows: the release is a zip of the two programs, a drop helper for
# each and a README in Japanese and English, unpacked anywhere.
if(WIN32)
  install(TARGETS qmconv qmwide RUNTIME DESTINATION .)
  # The README as Windows editors expect it: CR LF line ends and a UTF-8
  # byte-order mark (the tree keeps it as plain UTF-8 with LF).
  set(QM_README_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/windows/README.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QM_README_SOURCE})
  file(READ ${QM_README_SOURCE} QM_README_TEXT)
  string(REPLACE "\r\n" "\n" QM_README_TEXT "${QM_README_TEXT}")
  string(REPLACE "\n" "\r\n" QM_README_TEXT "${QM_README_TEXT}")
  string(ASCII 239 187 191 QM_UTF8_BOM)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/packaging/README.txt "${QM_UTF8_BOM}${QM_README_TEXT}")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/README.txt ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE DESTINATION .)
  # The drop helpers: a file dropped on one is converted in its own folder.
  # Batch files in CR LF, as cmd.exe reads its labels reliably only so.
  foreach(helper IN ITEMS "qmconv;converted" "qmwide;widened")
    list(GET helper 0 TOOL)
    list(GET helper 1 VERB)
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/windows/drop.cmd.in
                   ${CMAKE_CURRENT_BINARY_DIR}/packaging/${TOOL}-drop.cmd @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/${TOOL}-drop.cmd DESTINATION .)
  endforeach()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME qmtools)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME qmtools-${PROJECT_VERSION}-win64)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
  return()
endif()
# ----

option(QM_INSTALL_SAMPLE "Install the sample generator qmsample too" OFF)

set(QM_INSTALLED_PROGRAMS qmconv qmwide)
if(QM_INSTALL_SAMPLE)
  list(APPEND QM_INSTALLED_PROGRAMS qmsample)
endif()
install(TARGETS ${QM_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (cmake --install --strip, and the package) also drops
# the .comment and .note sections, as Debian's dh_strip does.
if(CMAKE_STRIP)
  foreach(program IN LISTS QM_INSTALLED_PROGRAMS)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endif()")
  endforeach()
endif()

# Manual pages, compressed as Debian installs them when gzip is at hand.
set(QM_MAN_PAGES ${CMAKE_CURRENT_SOURCE_DIR}/man/qmconv.1 ${CMAKE_CURRENT_SOURCE_DIR}/man/qmwide.1)
find_program(QM_GZIP gzip)
if(QM_GZIP)
  set(QM_MAN_OUTPUTS)
  foreach(page IN LISTS QM_MAN_PAGES)
    get_filename_component(page_name ${page} NAME)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/man/${page_name})
    add_custom_command(
      OUTPUT ${out}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${page} ${out}
      COMMAND ${QM_GZIP} -9nf ${out}
      DEPENDS ${page}
      VERBATIM)
    list(APPEND QM_MAN_OUTPUTS ${out}.gz)
  endforeach()
  add_custom_target(qm_man_pages ALL DEPENDS ${QM_MAN_OUTPUTS})
  install(FILES ${QM_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${QM_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The licence (the machine-readable form Debian asks for, which states the
# MIT licence of LICENSE under its Debian name, Expat) and the package's
# changelog, compressed as Debian policy asks, in share/doc/qmtools.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(QM_GZIP)
  set(QM_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog)
  add_custom_command(
    OUTPUT ${QM_CHANGELOG}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/changelog ${QM_CHANGELOG}
    COMMAND ${QM_GZIP} -9nf ${QM_CHANGELOG}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/changelog
    VERBATIM)
  add_custom_target(qm_changelog ALL DEPENDS ${QM_CHANGELOG}.gz)
  install(FILES ${QM_CHANGELOG}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The Debian package. The maintainer is the project's contact, as README
# states it; a distribution that packages qmtools puts its own here.
set(QM_PACKAGE_MAINTAINER "qmtools developers <qmtools@users.noreply.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qmtools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QM_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert version 2.01 data files, widen Shift_JIS texts")
# The summary above is the first line; this is the long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "qmconv converts the data files of a Japanese writing product from the
version 2.01 layout to version 3.00 in place: an environment file (CFG),
or an index file (IDX) with its external-character file (USF) and image
index (GPI), reading the image data file (GPD).
qmwide rewrites a Shift_JIS text file so that every half-width character
becomes its full-width form.
Both replace a file only by an atomic rename after the whole new file was
written and synced, and leave the source unchanged on any failure.")

# The C library is the only dependency (the C++ runtime is linked in);
# dpkg-shlibdeps finds its package and version when it is installed (CPack
# needs file(1) for that as well).
find_program(QM_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(QM_FILE file)
if(QM_DPKG_SHLIBDEPS AND QM_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

include(CPack)
