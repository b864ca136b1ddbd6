// One C source of a compiler command and what hookcc made of it: the record that the
// selection, the preparing step, the compile plan and the report pass along.
//
// A plain value: each Source is owned by the driver's list and used by one thread.
#ifndef HOOKCC_DRIVER_SOURCE_H_
#define HOOKCC_DRIVER_SOURCE_H_

#include <string>
#include <utility>
#include <vector>

#include "driver/args.h"

namespace hookcc {

// A definition left uninstrumented in a file that is otherwise instrumented.
struct PlainFunction {
  std::string name;
  int line;
  std::string cause;  // in a user's words
};

struct Source {
  SourceArg arg;
  bool instrumented = false;
  std::string temp_path;   // the instrumented copy that is compiled instead
  std::string temp_key;    // the same for the same command: names the copy's directory
  int bodies = 0;          // definitions instrumented
  int functions = 0;       // definitions in the text the compiler sees
  int header_bodies = -1;  // definitions in the project headers it includes (-1: not counted)
  int filtered = -1;       // definitions the function filter left out (-1: no filter)
  bool cleanup = false;    // compiled in the cleanup form: the compiler is gcc or clang
  std::vector<PlainFunction> plain_functions;
  int line = 0;        // when not instrumented: where the problem is
  std::string reason;  // when not instrumented: why (empty: nothing to say)
  bool warn = false;   // the reason is a warning, not only a verbose note

  // The source is built from its own text, and the report warns with `why` at `at`.
  void BuildPlain(int at, std::string why) {
    instrumented = false;
    line = at;
    reason = std::move(why);
    warn = true;
    bodies = 0;
    plain_functions.clear();
  }
};

}  // namespace hookcc

#endif  // HOOKCC_DRIVER_SOURCE_H_
