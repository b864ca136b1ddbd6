hook_add_fuzzer(hookgen
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hookgen_fuzz.cpp
  LIBS hookgen_core hookgen_reference)
