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
  std::string file;   // an included file it is written in (empty: the source itself)
};

// The definitions instrumented in one included project file, by its path as the include
// found it.
struct IncludedCount {
  std::string path;
  int bodies = 0;
};

struct Source {
  SourceArg arg;
  bool instrumented = false;
  std::string temp_path;        // the copy compiled instead (empty: the source itself)
  std::string temp_key;         // the same for the same command: names the copy's directory
  bool rewritten = false;       // the copy is clang's -frewrite-includes text (else gcc's
                                // -fdirectives-only text, compiled as preprocessed)
  std::string expand_messages;  // what the expanding run printed (gcc: #warning and the like)
  int bodies = 0;               // definitions instrumented, in project files
  int functions = 0;            // definitions in the project files the compiler sees
  std::vector<IncludedCount> included;  // the instrumented ones in included project files
  int filtered = -1;                    // definitions the function filter left out (-1: no filter)
  bool cleanup = false;  // compiled in the cleanup form: the compiler is gcc or clang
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
    temp_path.clear();
    included.clear();
    plain_functions.clear();
  }
};

}  // namespace hookcc

#endif  // HOOKCC_DRIVER_SOURCE_H_
