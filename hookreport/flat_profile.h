// The flat profile: per function (and per thread with --threads) its self time, its
// inclusive time, counted once per outermost call so that recursion is not counted twice,
// and its number of calls. Keeps one figure set per (thread, index) pair and nothing per
// record or per call path.
#ifndef HOOKREPORT_FLAT_PROFILE_H_
#define HOOKREPORT_FLAT_PROFILE_H_

#include <cstdint>
#include <vector>

#include "output.h"
#include "trace_reader.h"

namespace hookreport {

struct FlatStats {
  std::uint64_t self = 0;   // ms
  std::uint64_t total = 0;  // ms, outermost calls only
  std::uint64_t calls = 0;
};

class FlatProfile : public EventSink {
 public:
  void OnEnter(ThreadState&, Frame&) override {}
  void OnExit(ThreadState& thread, const Frame& frame, std::uint64_t time, bool outermost) override;

  // Writes the table for all threads and, with per_thread, one table per thread after it.
  void Write(const TraceReader& reader, bool per_thread, Output& out) const;

  // Figures by pair id (TraceReader::pairs()).
  const std::vector<FlatStats>& by_pair() const { return stats_; }

 private:
  std::vector<FlatStats> stats_;
};

}  // namespace hookreport

#endif  // HOOKREPORT_FLAT_PROFILE_H_
