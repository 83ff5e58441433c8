# What `cmake --install` puts where, and the packages that CPack makes of it
# (`cmake --build BUILD --target package`):
#   on Linux, tamoz_VERSION_ARCH.deb (with dpkg) and tamoz-VERSION-Linux.tar.gz;
#   in the mingw-w64 build, tamoz-VERSION-win64.zip.
# Every package carries the MIT licence of LICENSE.

set(package_dir ${PROJECT_BINARY_DIR}/packaging)

# The same sources make the same packages, byte for byte: every file in them
# carries one time, SOURCE_DATE_EPOCH when it is set, else the time of the
# newest entry of the changelog (as Debian's own packages do).
function(changelog_time out)
  file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/changelog trailer REGEX "^ -- " LIMIT_COUNT 1)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  if(NOT trailer MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ([0-9]+):([0-9]+):([0-9]+) ([+-])([0-9][0-9])([0-9][0-9])$")
    message(FATAL_ERROR "packaging/changelog: its newest entry ends in no date of the form \"Sun, 20 Dec 2026 12:00:00 +0000\"")
  endif()
  list(FIND months ${CMAKE_MATCH_2} month)
  math(EXPR month "${month} + 1")
  # Days from 1970-01-01 to the date (the Gregorian calendar, years from March on).
  set(y ${CMAKE_MATCH_3})
  if(month LESS_EQUAL 2)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR m "(${month} + 9) % 12")
  math(EXPR days "365 * ${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + (153 * ${m} + 2) / 5 + ${CMAKE_MATCH_1} - 1 - 719468")
  math(EXPR zone "(${CMAKE_MATCH_8} * 60 + ${CMAKE_MATCH_9}) * 60")
  math(EXPR t "${days} * 86400 + ${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6} - (${CMAKE_MATCH_7}${zone})")
  set(${out} ${t} PARENT_SCOPE)
endfunction()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(TAMOZ_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  changelog_time(TAMOZ_SOURCE_DATE_EPOCH)
endif()
set(CPACK_TAMOZ_SOURCE_DATE_EPOCH ${TAMOZ_SOURCE_DATE_EPOCH})  # for generators.cmake, which gives it to cpack
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/generators.cmake)
set(package_texts_command ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR})

set(CPACK_PACKAGE_NAME tamoz)
set(CPACK_PACKAGE_VENDOR "the tamoz authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "check and repair LZH (LHa) archives")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # One folder's worth: the program, linked statically, and two texts that
  # Notepad shows, with CRLF line ends.
  add_custom_command(OUTPUT ${package_dir}/README.txt ${package_dir}/LICENSE.txt
    COMMAND ${package_texts_command} -DMODE=windows -DOUT=${package_dir} -P ${CMAKE_CURRENT_LIST_DIR}/texts.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_LIST_DIR}/texts.cmake
    VERBATIM)
  add_custom_target(package_texts ALL DEPENDS ${package_dir}/README.txt ${package_dir}/LICENSE.txt)
  install(TARGETS tamoz RUNTIME DESTINATION .)
  install(FILES ${package_dir}/README.txt ${package_dir}/LICENSE.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  include(GNUInstallDirs)
  # The manual page and the changelog compressed as Debian wants them: at the
  # highest level, without the name and time of the uncompressed file.
  add_custom_command(OUTPUT ${package_dir}/tamoz.1.gz ${package_dir}/changelog.Debian.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/doc/tamoz.1 ${package_dir}/tamoz.1
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/changelog ${package_dir}/changelog.Debian
    COMMAND gzip -9nf ${package_dir}/tamoz.1 ${package_dir}/changelog.Debian
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/tamoz.1 ${CMAKE_CURRENT_LIST_DIR}/changelog
    VERBATIM)
  add_custom_command(OUTPUT ${package_dir}/copyright
    COMMAND ${package_texts_command} -DMODE=copyright -DOUT=${package_dir}/copyright -P ${CMAKE_CURRENT_LIST_DIR}/texts.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_LIST_DIR}/texts.cmake
    VERBATIM)
  add_custom_target(package_texts ALL DEPENDS ${package_dir}/tamoz.1.gz ${package_dir}/changelog.Debian.gz ${package_dir}/copyright)

  install(TARGETS tamoz RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  install(FILES ${package_dir}/tamoz.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
  # Where bash-completion looks for a program's completion, by the program's name.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/tamoz.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME tamoz COMPONENT program)
  # Debian's copyright file and changelog go into the .deb alone, the licence
  # and the README into the tarball and `cmake --install`.
  install(FILES ${package_dir}/copyright ${package_dir}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT doc)

  find_program(TAMOZ_DPKG dpkg)
  if(TAMOZ_DPKG)
    set(CPACK_GENERATOR DEB TGZ)
  else()
    set(CPACK_GENERATOR TGZ)
  endif()
  # Each generator packs its own components (packaging/generators.cmake), into one package.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tamoz_VERSION_ARCH.deb, ARCH from dpkg
  set(TAMOZ_MAINTAINER "the tamoz authors <tamoz@users.invalid>" CACHE STRING "The Maintainer of the .deb")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TAMOZ_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Below the summary's line.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "tamoz checks LZH (LHa) archives and repairs them without changing an
entry's data: it cuts off the garbage behind an archive's end marker and
gives the archive file the time of its newest entry. It finds the archive at
the start of a file, behind the code of a self-extracting program or behind
a MacBinary header, reads headers of levels 0, 1 and 2, and can move each
archive into a directory named after the kind of data it holds. It can check
every entry's data with decoders of its own, copy the sound entries of a
broken archive into a new file, and check many files at once.
.
It never overwrites a file, leaves alone every file it cannot make sense of,
and reports one line per file, or JSON for scripts.")
endif()

include(CPack)
