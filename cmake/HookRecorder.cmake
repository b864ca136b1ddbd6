# Packaging of a recorder library: everything that makes a recorder's shared library
# usable from outside the build tree, in one place for every recorder.
#
#   hook_recorder_package(<target> EXPORT_NAME <name> [DESCRIPTION <text>]
#                         [VERSION_SCRIPT <file>])
#
# <target> is a SHARED library whose output name is the library's name (hookrec,
# hookrec-mapped). The call
#   - applies the settings every recorder shares: no exceptions and no RTTI (nothing of
#     the C++ runtime), no STB_GNU_UNIQUE symbols, only the symbols of VERSION_SCRIPT
#     exported (default hookrec.map beside the target's sources), every symbol resolved
#     at link time, hookrec.h as its public header;
#   - builds lib<name>.a beside the shared library: one relocatable object made by a
#     partial link of the target's objects and those of the object libraries linked into
#     it, in which only DbxEnterFunc and DbxExitFunc stay global, so that a static link
#     cannot clash with the program's own symbols; it is position-independent and leaves
#     only libc's symbols undefined;
#   - writes <name>.pc for pkg-config (DESCRIPTION its Description), relocatable wherever
#     the install directories allow;
#   - installs the library, the archive (its debugging sections stripped by an install
#     with --strip, as cpack's is), the header and the .pc file (component
#     "recorder"), and adds the target to the CMake package `hookrec` as hookrec::<name>
#     (the archive as hookrec::<name>-static), with the alias hookrec::<name> in the build;
#   - adds the tests of the archive (not in sanitizer builds, whose objects need the
#     sanitizer runtime).
include_guard(GLOBAL)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(HOOK_RECORDER_DIR ${CMAKE_CURRENT_LIST_DIR})

# The two calls every recorder exports; the archive keeps only these global.
set(HOOK_RECORDER_EXPORTS DbxEnterFunc DbxExitFunc)

# The partial link wants GNU ld, which can dissolve section groups (lld, the linker a clang
# build would pick, cannot).
find_program(HOOK_PARTIAL_LD NAMES ld.bfd ld ${CMAKE_LINKER}
  DOC "the linker of the recorders' partial links (GNU ld)")
execute_process(COMMAND ${HOOK_PARTIAL_LD} --help OUTPUT_VARIABLE _hook_ld_help ERROR_QUIET)
set(HOOK_PARTIAL_LD_FLAGS -r)
if(_hook_ld_help MATCHES "--force-group-allocation")
  list(APPEND HOOK_PARTIAL_LD_FLAGS --force-group-allocation)
endif()

# The text that reaches <dir> from ${pcfiledir}, or an absolute path when <dir> (one of
# the CMAKE_INSTALL_<dir> values) does not lie below the prefix.
function(_hook_pc_dirs out_prefix out_libdir out_includedir)
  set(libdir ${CMAKE_INSTALL_LIBDIR})
  set(incdir ${CMAKE_INSTALL_INCLUDEDIR})
  cmake_path(NORMAL_PATH libdir)
  cmake_path(NORMAL_PATH incdir)
  string(REGEX REPLACE "/$" "" libdir "${libdir}")
  string(REGEX REPLACE "/$" "" incdir "${incdir}")
  if(IS_ABSOLUTE "${libdir}" OR libdir MATCHES "^\\.\\.(/|$)")
    # The .pc file's place says nothing about the prefix: every path absolute.
    set(prefix "${CMAKE_INSTALL_PREFIX}")
    if(NOT IS_ABSOLUTE "${libdir}")
      set(libdir "${CMAKE_INSTALL_PREFIX}/${libdir}")
    endif()
  else()
    # <libdir>/pkgconfig lies as many levels below the prefix as it has components.
    set(prefix "\${pcfiledir}")
    string(REPLACE "/" ";" parts "${libdir}/pkgconfig")
    foreach(part IN LISTS parts)
      if(NOT part STREQUAL "." AND NOT part STREQUAL "")
        string(APPEND prefix "/..")
      endif()
    endforeach()
    set(libdir "\${prefix}/${libdir}")
  endif()
  if(NOT IS_ABSOLUTE "${incdir}")
    set(incdir "\${prefix}/${incdir}")
  endif()
  set(${out_prefix} "${prefix}" PARENT_SCOPE)
  set(${out_libdir} "${libdir}" PARENT_SCOPE)
  set(${out_includedir} "${incdir}" PARENT_SCOPE)
endfunction()

function(hook_recorder_package target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXPORT_NAME;DESCRIPTION;VERSION_SCRIPT" "")
  if(NOT arg_EXPORT_NAME)
    message(FATAL_ERROR "hook_recorder_package(${target}): EXPORT_NAME missing")
  endif()
  get_target_property(src_dir ${target} SOURCE_DIR)
  get_target_property(bin_dir ${target} BINARY_DIR)
  if(NOT arg_VERSION_SCRIPT)
    set(arg_VERSION_SCRIPT ${src_dir}/hookrec.map)
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  get_target_property(out_dir ${target} LIBRARY_OUTPUT_DIRECTORY)
  if(NOT out_dir)
    set(out_dir ${bin_dir})
  endif()

  # The shared library (options are de-duplicated, so a CMakeLists that sets some of
  # these as well does no harm).
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti
    # gcc gives inline variables the binding STB_GNU_UNIQUE, which objcopy cannot make
    # local: plain weak symbols instead (this also lets dlclose unload the library).
    $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-fno-gnu-unique>)
  target_link_options(${target} PRIVATE -Wl,--version-script=${arg_VERSION_SCRIPT})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${arg_VERSION_SCRIPT})
  if(NOT HOOK_SANITIZE AND NOT HOOK_FUZZ)
    # Every symbol resolved at link time (sanitizer runtimes come from the executable).
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
  set_target_properties(${target} PROPERTIES
    PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/hookrec/hookrec.h
    EXPORT_NAME ${arg_EXPORT_NAME})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/hookrec>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  add_library(hookrec::${arg_EXPORT_NAME} ALIAS ${target})

  # The archive, once the directory has linked everything into the target.
  set(archive ${out_dir}/lib${name}.a)
  # (A deferred call's arguments are read when it runs: pass the values, not the names.)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _hook_recorder_archive [[${target}]] \
    [[${name}]] [[${archive}]] [[${bin_dir}]])")
  add_custom_target(${target}_static ALL DEPENDS ${archive})
  set_property(GLOBAL APPEND PROPERTY HOOK_RECORDERS "${arg_EXPORT_NAME}:lib${name}.a")
  set_property(GLOBAL APPEND PROPERTY HOOK_RECORDER_TARGETS ${target} ${target}_static)

  # pkg-config.
  _hook_pc_dirs(pc_prefix pc_libdir pc_includedir)
  set(PC_NAME ${name})
  set(PC_DESCRIPTION "${arg_DESCRIPTION}")
  if(NOT PC_DESCRIPTION)
    set(PC_DESCRIPTION "function-level profiler recorder for programs instrumented by hookgen")
  endif()
  configure_file(${HOOK_RECORDER_DIR}/recorder.pc.in ${bin_dir}/${name}.pc @ONLY)

  # Installation and the CMake package.
  install(TARGETS ${target} EXPORT hookrecTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT recorder
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT recorder)
  _hook_install_archive(${archive})
  install(FILES ${bin_dir}/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT recorder)
  get_property(finishing GLOBAL PROPERTY HOOK_RECORDER_FINISH)
  if(NOT finishing)
    set_property(GLOBAL PROPERTY HOOK_RECORDER_FINISH ON)
    # Once every recorder is known: the package's files.
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _hook_recorder_finish)
  endif()

endfunction()

# Installs the archive <archive> (component "recorder"). install(FILES) strips nothing:
# with `cmake --install --strip` (and in the packages) the archive loses its debugging
# sections as the shared library does, and keeps its symbol table.
function(_hook_install_archive archive)
  cmake_path(GET archive FILENAME file)
  install(FILES ${archive} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT recorder)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(installed "\$ENV{DESTDIR}${CMAKE_INSTALL_LIBDIR}/${file}")
  else()
    set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/${file}")
  endif()
  if(CMAKE_STRIP)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug \"${installed}\"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR \"strip --strip-debug ${installed} failed\")
  endif()
endif()" COMPONENT recorder)
  endif()
endfunction()

# The object libraries linked into <target>, directly or through each other: their
# objects are part of the recorder.
function(_hook_object_libraries target out)
  set(found "")
  get_target_property(libs ${target} LINK_LIBRARIES)
  foreach(lib IN LISTS libs)
    if(TARGET ${lib})
      get_target_property(type ${lib} TYPE)
      if(type STREQUAL "OBJECT_LIBRARY")
        _hook_object_libraries(${lib} more)
        list(APPEND found ${lib} ${more})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# lib<name>.a of <target>: partial link of all its objects, then every symbol but the two
# calls made local. Section groups are dissolved in the partial link, so that no group
# signature keeps a symbol alive outside the object.
function(_hook_recorder_archive target name archive bin_dir)
  _hook_object_libraries(${target} objlibs)
  set(objects $<TARGET_OBJECTS:${target}>)
  foreach(lib IN LISTS objlibs)
    list(APPEND objects $<TARGET_OBJECTS:${lib}>)
    target_compile_options(${lib} PRIVATE -fno-exceptions -fno-rtti
      $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-fno-gnu-unique>)
  endforeach()
  set(merged ${bin_dir}/${name}.o)
  set(keep "")
  foreach(sym IN LISTS HOOK_RECORDER_EXPORTS)
    list(APPEND keep --keep-global-symbol=${sym})
  endforeach()
  add_custom_command(OUTPUT ${archive}
    COMMAND ${HOOK_PARTIAL_LD} ${HOOK_PARTIAL_LD_FLAGS} -o ${merged}.tmp ${objects}
    COMMAND ${CMAKE_OBJCOPY} ${keep} ${merged}.tmp ${merged}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${merged}.tmp ${archive}
    COMMAND ${CMAKE_AR} rcsD ${archive} ${merged}
    DEPENDS ${target} ${objects}
    COMMAND_EXPAND_LISTS
    COMMENT "Creating static archive lib${name}.a (only ${HOOK_RECORDER_EXPORTS} global)"
    VERBATIM)
  if(BUILD_TESTING AND NOT HOOK_SANITIZE AND NOT HOOK_FUZZ)
    add_test(NAME ${name}.static_archive
      COMMAND sh ${PROJECT_SOURCE_DIR}/packaging/tests/static_archive.sh ${archive}
        "$<JOIN:${objects},:>" ${CMAKE_C_COMPILER}
        ${PROJECT_SOURCE_DIR}/hookrec ${bin_dir}/static_archive_test/${name})
  endif()
endfunction()

# The package config of `hookrec`: one file of imported targets for every recorder, and
# an imported target for each archive.
function(_hook_recorder_finish)
  set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/hookrec)
  # `recorders`: every recorder's library and archive (what component "recorder" installs).
  get_property(targets GLOBAL PROPERTY HOOK_RECORDER_TARGETS)
  add_custom_target(recorders DEPENDS ${targets})
  get_property(recorders GLOBAL PROPERTY HOOK_RECORDERS)
  set(HOOK_STATIC_TARGETS "")
  set(lib_path "\${PACKAGE_PREFIX_DIR}/${CMAKE_INSTALL_LIBDIR}")
  set(inc_path "\${PACKAGE_PREFIX_DIR}/${CMAKE_INSTALL_INCLUDEDIR}")
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(lib_path "${CMAKE_INSTALL_LIBDIR}")
  endif()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(inc_path "${CMAKE_INSTALL_INCLUDEDIR}")
  endif()
  foreach(entry IN LISTS recorders)
    string(REPLACE ":" ";" entry "${entry}")
    list(GET entry 0 export_name)
    list(GET entry 1 file)
    string(APPEND HOOK_STATIC_TARGETS
      "if(NOT TARGET hookrec::${export_name}-static)\n"
      "  add_library(hookrec::${export_name}-static STATIC IMPORTED)\n"
      "  set_target_properties(hookrec::${export_name}-static PROPERTIES\n"
      "    IMPORTED_LOCATION \"${lib_path}/${file}\"\n"
      "    INTERFACE_INCLUDE_DIRECTORIES \"${inc_path}\"\n"
      "    IMPORTED_LINK_INTERFACE_LANGUAGES C)\n"
      "endif()\n")
  endforeach()
  set(out ${PROJECT_BINARY_DIR}/cmake)
  configure_package_config_file(${HOOK_RECORDER_DIR}/hookrecConfig.cmake.in
    ${out}/hookrecConfig.cmake INSTALL_DESTINATION ${cmake_dir})
  write_basic_package_version_file(${out}/hookrecConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
  install(EXPORT hookrecTargets NAMESPACE hookrec:: DESTINATION ${cmake_dir}
    COMPONENT recorder)
  install(FILES ${out}/hookrecConfig.cmake ${out}/hookrecConfigVersion.cmake
    DESTINATION ${cmake_dir} COMPONENT recorder)
endfunction()
