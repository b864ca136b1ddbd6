# CPack: `make package` (or `cmake --build B --target package`) writes a Debian package and
# a .tar.gz of exactly what `cmake --install` installs. The .deb installs below /usr; the
# .tar.gz unpacks to a directory that can go anywhere (the installed tools and the .pc
# files find their neighbours relative to themselves).
include_guard(GLOBAL)
include(GNUInstallDirs)

# share/doc/hook/ as Debian lays it out, for every install: `copyright` in the
# machine-readable form (made from LICENSE, so the two cannot drift apart), CHANGELOG.md as
# a Debian changelog in changelog.gz (packaging/debian/changelog.sh), and the README.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
set(license_holder "")
set(license_text "")
foreach(line IN LISTS license_lines)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(license_holder "${CMAKE_MATCH_1}")
  elseif(license_holder AND line STREQUAL "")
    string(APPEND license_text " .\n")
  elseif(license_holder)
    string(APPEND license_text " ${line}\n")
  endif()
endforeach()
if(NOT license_holder)
  message(FATAL_ERROR "LICENSE: no 'Copyright (c) ...' line")
endif()
string(REGEX REPLACE "^ \\.\n" "" license_text "${license_text}")
file(WRITE ${CMAKE_BINARY_DIR}/packaging/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${license_holder}
License: Expat

License: Expat
${license_text}")
install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_NAME hook)
set(CPACK_PACKAGE_VENDOR "the hook authors")
# Debian's Maintainer field is "name <address>": the address of whoever builds and
# distributes the package (-DHOOK_PACKAGE_CONTACT=...).
set(HOOK_PACKAGE_CONTACT "hook authors <hook@example.org>" CACHE STRING
  "the package's Maintainer: name <address>")
set(CPACK_PACKAGE_CONTACT "${HOOK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Manual pages and the changelog compressed as Debian's policy asks (gzip -9n: no name or
# time stamp in the header, so the package is reproducible). This runs after the
# folders' own install rules (the top-level CMakeLists.txt includes this file after
# them), takes each installed page and replaces it by its .gz, in the install manifest
# too.
find_program(HOOK_GZIP gzip REQUIRED)
install(CODE "
  set(gzip \"${HOOK_GZIP}\")
  # The prefix as the install is run (CPack gives its own), the directories as configured.
  foreach(d mandir:${CMAKE_INSTALL_MANDIR} docdir:${CMAKE_INSTALL_DOCDIR})
    string(REGEX MATCH \"^[a-z]+\" var \"\${d}\")
    string(REGEX REPLACE \"^[a-z]+:\" \"\" dir \"\${d}\")
    if(NOT IS_ABSOLUTE \"\${dir}\")
      set(dir \"\${CMAKE_INSTALL_PREFIX}/\${dir}\")
    endif()
    set(\${var} \"\$ENV{DESTDIR}\${dir}\")
  endforeach()
  execute_process(COMMAND sh \"${PROJECT_SOURCE_DIR}/packaging/debian/changelog.sh\"
      \"${PROJECT_SOURCE_DIR}/CHANGELOG.md\" \"${CPACK_PACKAGE_NAME}\" \"${HOOK_PACKAGE_CONTACT}\"
    OUTPUT_FILE \"\${docdir}/changelog\" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR \"packaging/debian/changelog.sh failed\")
  endif()
  file(GLOB pages \"\${mandir}/man[0-9]/*.[0-9]\")
  foreach(f IN LISTS pages ITEMS \"\${docdir}/changelog\")
    file(REMOVE \"\${f}.gz\")
    execute_process(COMMAND \"\${gzip}\" -9n \"\${f}\" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR \"gzip -9n \${f} failed\")
    endif()
    message(STATUS \"Compressed: \${f}.gz\")
    # The manifest names the files without DESTDIR.
    string(LENGTH \"\$ENV{DESTDIR}\" n)
    string(SUBSTRING \"\${f}\" \${n} -1 listed)
    list(REMOVE_ITEM CMAKE_INSTALL_MANIFEST_FILES \"\${listed}\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${listed}.gz\")
  endforeach()
")

set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "function-level profiler for C programs")
set(CPACK_PACKAGE_DESCRIPTION
  "hook instruments C source (hookgen, or the compiler wrapper hookcc), records
every function entry and exit of the running program (libhookrec) and turns the
trace into flat profiles, call trees, flame graphs and files for Perfetto and
speedscope (hookreport).")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
if(NOT CPACK_SYSTEM_NAME)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})

# The .tar.gz holds one directory named like the file; the .deb installs below /usr.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The two recorders are shared libraries: a shlibs file for packages built against them,
# and the loader's cache refreshed by dpkg's ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)
# hookcc needs a C compiler to wrap; pkg-config reads the recorders' .pc files.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gcc | c-compiler, pkg-config")
find_program(HOOK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(HOOK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # What dpkg-shlibdeps computes on Debian 12 for these programs.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11)")
endif()

include(CPack)
