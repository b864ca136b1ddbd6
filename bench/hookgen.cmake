# hookgen's throughput against `tr -d '\r'` on /usr/include, and its peak memory.
hook_add_benchmark(hookgen
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hookgen_bench.cpp
  ARGS $<TARGET_FILE:hookgen> 5
  DEPENDS hookgen)
