// Function names as quoted JSON strings, escaped once per index and kept for the trace's
// length (at most 65536 of them, allocated as indexes are met). Not thread-safe.
#ifndef HOOKREPORT_JSON_NAMES_H_
#define HOOKREPORT_JSON_NAMES_H_

#include <string>
#include <vector>

#include "escape.h"
#include "flat_map.h"
#include "trace_reader.h"

namespace hookreport {

class JsonNames {
 public:
  explicit JsonNames(const NameTable* names) : names_(names) {}
  // The name for `index` with its quotes, e.g. "\"main\"".
  const std::string& Get(unsigned index) {
    const auto at = slot_.FindOrInsert(index, static_cast<std::uint32_t>(quoted_.size()));
    if (at == quoted_.size()) {
      std::string q = "\"";
      AppendJsonString(q, names_->Display(index));
      q += '"';
      quoted_.push_back(std::move(q));
    }
    return quoted_[at];
  }

 private:
  const NameTable* names_;
  FlatMap slot_;  // index -> position in quoted_
  std::vector<std::string> quoted_;
};

}  // namespace hookreport

#endif  // HOOKREPORT_JSON_NAMES_H_
