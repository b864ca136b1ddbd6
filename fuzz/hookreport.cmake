# fuzz_hookreport: arbitrary event and name bytes through every report of the trace reader.
hook_add_fuzzer(hookreport SOURCES ${CMAKE_CURRENT_LIST_DIR}/hookreport_fuzz.cpp
  LIBS hookreport_core hookreport_parsers ZLIB::ZLIB)
