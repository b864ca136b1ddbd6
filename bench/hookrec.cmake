# The recorder's benchmarks (see hookrec_bench.cpp and hookrec_workload_driver.cpp).
find_package(Threads REQUIRED)
foreach(which pair contention names newnames)
  hook_add_benchmark(hookrec_${which}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/hookrec_bench.cpp
    LIBS hookrec Threads::Threads
    ARGS ${which})
endforeach()

# 5: a bundled C program, built plain and instrumented by hookgen at build time.
set(workload_src ${CMAKE_CURRENT_LIST_DIR}/hookrec_workload.c)
set(workload_instr ${CMAKE_CURRENT_BINARY_DIR}/hookrec_workload_instrumented.c)
add_custom_command(OUTPUT ${workload_instr}
  COMMAND sh -c "\"$1\" < \"$2\" > \"$3\"" sh $<TARGET_FILE:hookgen> ${workload_src} ${workload_instr}
  DEPENDS hookgen ${workload_src}
  VERBATIM)
add_executable(hookrec_workload_plain ${workload_src})
add_executable(hookrec_workload_instrumented ${workload_instr})
target_link_libraries(hookrec_workload_instrumented PRIVATE hookrec)
hook_add_benchmark(hookrec_workload
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hookrec_workload_driver.cpp
  ARGS $<TARGET_FILE:hookrec_workload_plain> $<TARGET_FILE:hookrec_workload_instrumented>
  DEPENDS hookrec_workload_plain hookrec_workload_instrumented)
