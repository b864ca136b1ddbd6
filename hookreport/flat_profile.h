// The flat profile: per function (and per thread with --threads) its self time, its
// inclusive time, counted once per outermost call so that recursion is not counted twice,
// and its number of calls. The figures are the reader's per-(thread, index) pairs, so the
// profile keeps nothing per record or per call path.
#ifndef HOOKREPORT_FLAT_PROFILE_H_
#define HOOKREPORT_FLAT_PROFILE_H_

#include <cstdint>
#include <vector>

#include "consumer.h"
#include "output.h"
#include "trace_reader.h"

namespace hookreport {

// The flat profile's consumer. It is final and its members are inline, so that the pairing
// stage driving it alone (Pairing<FlatProfile>) calls them without a call per record.
class FlatProfile final : public Consumer {
 public:
  static constexpr bool kRecords = false;
  struct Row {
    std::uint16_t thread;
    std::uint16_t index;
    std::uint64_t calls = 0;  // closed calls
    std::uint64_t self = 0;   // ms
    std::uint64_t total = 0;  // ms, outermost calls only (recursion counted once)
  };

  void OnPair(std::uint32_t /*id*/, int thread, std::uint16_t index) override {
    rows_.push_back({static_cast<std::uint16_t>(thread), index});
  }
  void OnEnter(int, const Frame&) override {}
  HOOK_HOT void OnExit(int, const Frame& f, std::uint64_t end, bool outermost) override {
    Row& r = rows_[f.pair];
    const std::uint64_t total = f.Total(end);
    ++r.calls;
    r.self += total - f.child;
    r.total += outermost ? total : 0;
  }

  // By pair id; a pair whose calls never ended has calls == 0.
  const std::vector<Row>& rows() const { return rows_; }

 private:
  std::vector<Row> rows_;
};

// Writes the table for all threads and, with per_thread, one table for each of `threads`
// after it.
void WriteFlatProfile(const FlatProfile& flat, const NameTable& names,
                      const std::vector<ThreadTimes>& threads, bool per_thread, Output& out);

}  // namespace hookreport

#endif  // HOOKREPORT_FLAT_PROFILE_H_
