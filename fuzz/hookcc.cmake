# hookcc's prepare step and the checker of hookgen's output, on any bytes.
hook_add_fuzzer(hookcc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hookcc_fuzz.cpp
  LIBS hookcc_core)
# hookgen is run as a program, as hookcc runs it.
target_compile_definitions(fuzz_hookcc PRIVATE HOOKGEN_PATH="$<TARGET_FILE:hookgen>")
add_dependencies(fuzz_hookcc hookgen)
