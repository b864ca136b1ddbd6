# hookcc's prepare step and the checker of hookgen's output, on any bytes.
hook_add_fuzzer(hookcc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hookcc_fuzz.cpp
  LIBS hookcc_core hookgen_core)
