# Compiles consumers.cpp as it stands (it must compile) and with each wrong consumer or
# sink (each must fail, naming the contract it breaks). Run by ctest:
#   cmake -DCXX=compiler -DSOURCE=consumers.cpp -DINCLUDES=dir;dir -P contracts_test.cmake
set(flags -std=c++20 -fsyntax-only)
foreach(dir ${INCLUDES})
  list(APPEND flags -I${dir})
endforeach()

execute_process(COMMAND ${CXX} ${flags} ${SOURCE} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the right consumer and sink do not compile:\n${out}")
endif()

set(cases
  "WRONG_NO_EXIT PairingConsumer"
  "WRONG_EXIT_WITHOUT_END PairingConsumer"
  "WRONG_NO_HOT PairingConsumer"
  "WRONG_RECORDS_WITHOUT_ON_RECORD PairingConsumer"
  "WRONG_SINK_NO_EXIT RecordSink")
foreach(case ${cases})
  separate_arguments(case)
  list(GET case 0 macro)
  list(GET case 1 contract)
  execute_process(COMMAND ${CXX} ${flags} -D${macro} ${SOURCE} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    message(FATAL_ERROR "${macro}: compiled, but breaks ${contract}")
  endif()
  string(FIND "${out}" "${contract}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${macro}: failed without naming ${contract}:\n${out}")
  endif()
  message(STATUS "${macro}: refused, naming ${contract}")
endforeach()
