// One C source of a compiler command and what hookcc made of it: the record that the
// selection, the preparing step, the compile plan and the report pass along.
//
// A plain value: each Source is owned by the driver's list and used by one thread.
#ifndef HOOKCC_SOURCE_H_
#define HOOKCC_SOURCE_H_

#include <string>
#include <utility>

#include "args.h"

namespace hookcc {

struct Source {
  SourceArg arg;
  bool instrumented = false;
  std::string temp_path;  // the instrumented copy that is compiled instead
  int bodies = 0;
  int line = 0;        // when not instrumented: where the problem is
  std::string reason;  // when not instrumented: why (empty: nothing to say)
  bool warn = false;   // the reason is a warning, not only a verbose note

  // The source is built from its own text, and the report warns with `why` at `at`.
  void BuildPlain(int at, std::string why) {
    instrumented = false;
    line = at;
    reason = std::move(why);
    warn = true;
  }
};

}  // namespace hookcc

#endif  // HOOKCC_SOURCE_H_
