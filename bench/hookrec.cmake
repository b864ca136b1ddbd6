# The recorder's benchmarks (see hookrec_bench.cpp and hookrec_programs.cpp), run for every
# recorder library the build has: hookrec_recorders lists their short names, and
# hookrec_target_<name> is the library's target.
find_package(Threads REQUIRED)
set(hookrec_recorders write)
set(hookrec_target_write hookrec)
if(TARGET hookrec-mapped)
  list(APPEND hookrec_recorders mapped)
  set(hookrec_target_mapped hookrec-mapped)
endif()

# In-process benchmarks, one program per recorder.
foreach(rec ${hookrec_recorders})
  set(which_list pair threads contention names newnames deep)
  # The time of each pair, over 10^8 pairs: the mapped recorder's (the write recorder's
  # pwrite under the lock would take minutes).
  if(rec STREQUAL "mapped")
    list(APPEND which_list pairtimes)
  endif()
  foreach(which ${which_list})
    hook_add_benchmark(hookrec_${which}_${rec}
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/hookrec_bench.cpp
      LIBS ${hookrec_target_${rec}} traceformat Threads::Threads
      ARGS ${which})
    target_compile_definitions(bench_hookrec_${which}_${rec} PRIVATE HOOKREC_RECORDER="${rec}")
  endforeach()
endforeach()

# hookrec_bench_program(NAME SOURCES...): the C program built plain (NAME_plain) and, for
# each recorder, compiled through hookcc as a user's build would and linked against that
# recorder (NAME_<recorder>). hookcc_programs collects $<TARGET_FILE:...> per recorder as
# LABEL=PATH arguments for the driver.
set(hookcc_ok FALSE)
if(TARGET hookcc AND TARGET hookgen)
  set(hookcc_ok TRUE)
  get_target_property(hookcc_dir hookcc BINARY_DIR)
  get_target_property(hookgen_dir hookgen BINARY_DIR)
endif()
function(hookrec_bench_program name)
  add_executable(${name}_plain ${ARGN})
  target_link_libraries(${name}_plain PRIVATE Threads::Threads)
  set(programs plain=$<TARGET_FILE:${name}_plain>)
  set(deps ${name}_plain)
  if(hookcc_ok)
    add_library(${name}_objects OBJECT ${ARGN})
    set_target_properties(${name}_objects PROPERTIES C_COMPILER_LAUNCHER ${hookcc_dir}/hookcc)
    add_dependencies(${name}_objects hookcc hookgen)
    # A new hookcc or hookgen compiles the program anew (the plain build too: the property
    # belongs to the sources).
    set_source_files_properties(${ARGN} PROPERTIES
      OBJECT_DEPENDS "${hookcc_dir}/hookcc;${hookgen_dir}/hookgen")
    foreach(rec ${hookrec_recorders})
      add_executable(${name}_${rec} $<TARGET_OBJECTS:${name}_objects>)
      target_link_libraries(${name}_${rec} PRIVATE ${hookrec_target_${rec}} Threads::Threads)
      list(APPEND programs ${rec}=$<TARGET_FILE:${name}_${rec}>)
      list(APPEND deps ${name}_${rec})
    endforeach()
  endif()
  set(${name}_programs ${programs} PARENT_SCOPE)
  set(${name}_deps ${deps} PARENT_SCOPE)
endfunction()

set(programs_driver ${CMAKE_CURRENT_LIST_DIR}/hookrec_programs.cpp)

# 1: per call against a peer: fib(30) plain, through hookcc, and with -finstrument-functions
# recorded by uftrace (a different tool, used only as a yardstick).
hookrec_bench_program(hookrec_fib ${CMAKE_CURRENT_LIST_DIR}/hookrec_fib.c)
add_executable(hookrec_fib_cyg ${CMAKE_CURRENT_LIST_DIR}/hookrec_fib.c)
target_compile_options(hookrec_fib_cyg PRIVATE -finstrument-functions)
hook_add_benchmark(hookrec_percall
  SOURCES ${programs_driver}
  LIBS traceformat
  ARGS percall ${hookrec_fib_programs} uftrace=$<TARGET_FILE:hookrec_fib_cyg>
  DEPENDS ${hookrec_fib_deps} hookrec_fib_cyg)

# 4: the slowdown a user feels: the bundled workload (calls of about 300 ns) and the
# examples' batch job.
hookrec_bench_program(hookrec_workload ${CMAKE_CURRENT_LIST_DIR}/hookrec_workload.c)
hook_add_benchmark(hookrec_workload
  SOURCES ${programs_driver}
  LIBS traceformat
  ARGS slowdown "bundled workload (binary recursion)" 1.5 ${hookrec_workload_programs}
  DEPENDS ${hookrec_workload_deps})
set(batch_dir ${PROJECT_SOURCE_DIR}/examples)
hookrec_bench_program(hookrec_batch ${batch_dir}/main.c ${batch_dir}/worker.c
  ${batch_dir}/expr.c ${batch_dir}/sort.c ${batch_dir}/primes.c ${batch_dir}/rng.c)
hook_add_benchmark(hookrec_batch
  SOURCES ${programs_driver}
  LIBS traceformat
  ARGS slowdown "examples' batch job (96 jobs on 4 threads)" 1.2 ${hookrec_batch_programs}
  DEPENDS ${hookrec_batch_deps})

# 5: accuracy: a known 60/30/10 split of work, read back from the trace.
hookrec_bench_program(hookrec_accuracy ${CMAKE_CURRENT_LIST_DIR}/hookrec_accuracy.c)
hook_add_benchmark(hookrec_accuracy
  SOURCES ${programs_driver}
  LIBS traceformat
  ARGS accuracy ${hookrec_accuracy_programs}
  DEPENDS ${hookrec_accuracy_deps})

# The call-dense program (an interpreter's shape) and the memory of a 2 GB trace: the mapped
# recorder's (one pwrite per record would take minutes). The filtered build of the
# call-dense program is made by the driver when it runs, from hookreport --make-filter and
# hookcc's HOOKCC_FILTER; it says so when this tree has neither.
if(TARGET hookrec-mapped)
  hookrec_bench_program(hookrec_interp ${CMAKE_CURRENT_LIST_DIR}/hookrec_interp.c)
  list(FILTER hookrec_interp_programs EXCLUDE REGEX "^write=")
  set(calldense_tools)
  set(calldense_deps ${hookrec_interp_deps})
  if(hookcc_ok AND TARGET hookreport)
    list(APPEND calldense_deps hookreport)
    set(calldense_tools @hookcc=$<TARGET_FILE:hookcc> @hookreport=$<TARGET_FILE:hookreport>
      @cc=${CMAKE_C_COMPILER} @source=${CMAKE_CURRENT_LIST_DIR}/hookrec_interp.c
      @lib=$<TARGET_FILE:hookrec-mapped>)
  endif()
  hook_add_benchmark(hookrec_calldense
    SOURCES ${programs_driver}
    LIBS traceformat
    ARGS calldense ${hookrec_interp_programs} ${calldense_tools}
    DEPENDS ${calldense_deps})

  hookrec_bench_program(hookrec_rss ${CMAKE_CURRENT_LIST_DIR}/hookrec_rss.c)
  list(FILTER hookrec_rss_programs EXCLUDE REGEX "^write=")
  hook_add_benchmark(hookrec_rss
    SOURCES ${programs_driver}
    LIBS traceformat
    ARGS rss 2000000000 ${hookrec_rss_programs}
    DEPENDS ${hookrec_rss_deps})
endif()
