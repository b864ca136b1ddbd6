// Function names as quoted JSON strings, escaped once per index and kept for the trace's
// length (at most 65536 of them). Not thread-safe.
#ifndef HOOKREPORT_JSON_NAMES_H_
#define HOOKREPORT_JSON_NAMES_H_

#include <string>
#include <vector>

#include "escape.h"
#include "trace_reader.h"

namespace hookreport {

class JsonNames {
 public:
  explicit JsonNames(const NameTable* names) : names_(names), quoted_(trace::kMaxIndex + 1) {}
  // The name for `index` with its quotes, e.g. "\"main\"".
  const std::string& Get(unsigned index) {
    std::string& q = quoted_[index];
    if (q.empty()) {
      q += '"';
      AppendJsonString(q, names_->Display(index));
      q += '"';
    }
    return q;
  }

 private:
  const NameTable* names_;
  std::vector<std::string> quoted_;
};

}  // namespace hookreport

#endif  // HOOKREPORT_JSON_NAMES_H_
