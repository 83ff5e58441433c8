# Texts the packages carry, made from the checkout's own:
#   cmake -DMODE=copyright -DSOURCE=<checkout> -DOUT=<file> -P texts.cmake
#     the Debian copyright file, in the machine-readable format, from LICENSE;
#   cmake -DMODE=windows -DSOURCE=<checkout> -DOUT=<folder> -P texts.cmake
#     README.txt (the README without its build commands and the sections for developers) and
#     LICENSE.txt, with CRLF line ends.

# The README's sections for those who build or release the program, not for
# those who run it (the Windows build among them).
set(developer_sections "Set-up" "Performance" "Release")

file(READ ${SOURCE}/LICENSE license)

if(MODE STREQUAL "copyright")
  # The licence's terms below its title and copyright lines, each line indented
  # by one space and empty lines written as " .".
  string(FIND "${license}" "Permission is hereby granted" terms_at)
  if(terms_at LESS 0)
    message(FATAL_ERROR "LICENSE holds no MIT licence terms")
  endif()
  string(SUBSTRING "${license}" ${terms_at} -1 terms)
  string(STRIP "${terms}" terms)
  string(REPLACE "\n\n" "\n.\n" terms "${terms}")
  string(REPLACE "\n" "\n " terms "${terms}")
  file(WRITE ${OUT}
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: tamoz\n"
    "\n"
    "Files: *\n"
    "Copyright: 2026 the tamoz authors\n"
    "License: Expat\n"
    " ${terms}\n")
elseif(MODE STREQUAL "windows")
  file(READ ${SOURCE}/README.md readme)
  # The commands that build from a clone, which open the README, are not for
  # those who unpacked the zip: from them to the first section.
  string(FIND "${readme}" "\nFrom a clone of the sources" from)
  string(FIND "${readme}" "\n## " first_section)
  if(from LESS 0 OR first_section LESS from)
    message(FATAL_ERROR "README.md does not open with \"From a clone of the sources\" before its first section: "
                        "say in ${CMAKE_CURRENT_LIST_FILE} where its build commands are")
  endif()
  string(SUBSTRING "${readme}" 0 ${from} head)
  string(SUBSTRING "${readme}" ${first_section} -1 tail)
  set(readme "${head}${tail}")
  foreach(section IN LISTS developer_sections)
    string(FIND "${readme}" "\n## ${section}\n" from)
    if(from LESS 0)
      message(FATAL_ERROR "README.md has no section \"## ${section}\": "
                          "name the sections for developers in ${CMAKE_CURRENT_LIST_FILE}")
    endif()
    math(EXPR after "${from} + 1")
    string(SUBSTRING "${readme}" ${after} -1 rest)
    string(FIND "${rest}" "\n## " length)
    string(SUBSTRING "${readme}" 0 ${from} head)
    if(length LESS 0)
      set(readme "${head}")
    else()
      math(EXPR next "${after} + ${length}")
      string(SUBSTRING "${readme}" ${next} -1 tail)
      set(readme "${head}${tail}")
    endif()
  endforeach()
  foreach(text readme license)
    string(REPLACE "\r\n" "\n" ${text} "${${text}}")
    string(REPLACE "\n" "\r\n" ${text} "${${text}}")
  endforeach()
  file(WRITE ${OUT}/README.txt "${readme}")
  file(WRITE ${OUT}/LICENSE.txt "${license}")
else()
  message(FATAL_ERROR "texts.cmake: MODE is copyright or windows")
endif()
