# CPack: `make package` (or `cmake --build B --target package`) writes a Debian package and
# a .tar.gz of exactly what `cmake --install` installs. The .deb installs below /usr; the
# .tar.gz unpacks to a directory that can go anywhere (the installed tools and the .pc
# files find their neighbours relative to themselves).
include_guard(GLOBAL)
include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_NAME hook)
set(CPACK_PACKAGE_VENDOR "the hook authors")
set(CPACK_PACKAGE_CONTACT "the hook authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "function-level profiler for C programs")
set(CPACK_PACKAGE_DESCRIPTION
  "hook instruments C source (hookgen, or the compiler wrapper hookcc), records every
function entry and exit of the running program (libhookrec) and turns the trace into flat
profiles, call trees, flame graphs and files for Perfetto and speedscope (hookreport).")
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
