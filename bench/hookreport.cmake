# bench_hookreport: hookreport's reports over a generated 2x10^7-record trace, against
# md5sum reading the same file in the same run.
hook_add_benchmark(hookreport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hookreport_bench.cpp
  LIBS traceformat
  ARGS $<TARGET_FILE:hookreport> 20000000
  DEPENDS hookreport)
