// The flat profile: per function (and per thread with --threads) its self time, its
// inclusive time, counted once per outermost call so that recursion is not counted twice,
// and its number of calls. The figures are kept by the pairing stage's (thread, index)
// pairs, so the profile keeps nothing per record or per call path.
#ifndef HOOKREPORT_FLAT_PROFILE_H_
#define HOOKREPORT_FLAT_PROFILE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "consumer.h"
#include "hot_path.h"
#include "output.h"
#include "table_options.h"
#include "timeline.h"
#include "trace_reader.h"

namespace hookreport {

// The flat profile's consumer. It is final and its members are inline, so that the pairing
// stage driving it alone (Pairing<FlatProfile>) calls them without a call per record.
class FlatProfile final : public Consumer {
 public:
  static constexpr bool kRecords = false;
  static constexpr bool kFilters = false;
  struct Row {
    std::uint32_t thread;  // the lane
    std::uint16_t index;
    std::uint64_t calls = 0;  // closed calls
    std::uint64_t self = 0;   // ms
    std::uint64_t total = 0;  // ms, outermost calls only (recursion counted once)
  };

  void OnPair(std::uint32_t id, int thread, std::uint16_t index) override {
    if (id >= rows_.size()) rows_.resize(id + 1, {0, 0});
    rows_[id] = {static_cast<std::uint32_t>(thread), index};
  }
  void OnEnter(int, const Frame&) override {}
  void OnExit(int thread, const Frame& f, std::uint64_t end, bool outermost) override {
    Exit(rows_.data(), thread, f, end, outermost);
  }

  // As the pairing stage drives it alone (Pairing<FlatProfile>): the rows' address is kept
  // by the loop, so that an exit loads neither the profile nor its vector.
  using Hot = Row*;
  Hot hot() { return rows_.data(); }
  template <class F>
  HOOK_HOT static void Enter(Hot, int, const F&) {}
  template <class F>
  HOOK_HOT static void Exit(Hot rows, int, const F& f, std::uint64_t end, bool outermost) {
    Row& r = rows[f.pair];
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

// A function's figures, summed over the threads or for one thread.
struct Figures {
  std::uint64_t self = 0;   // ms
  std::uint64_t total = 0;  // ms
  std::uint64_t calls = 0;
};

// Sorts (index, figures) rows by key, ties by self, total, calls, then index.
void SortRows(std::vector<std::pair<unsigned, Figures>>& rows, SortKey key, const NameTable& names);

// The rows that a table's options keep, and how many of the others each cut left out.
struct Selection {
  std::vector<std::size_t> kept;  // positions, in order
  std::size_t under_min = 0;      // total time below min_pct (wherever they stand)
  std::size_t past_limit = 0;     // the rest after the first `limit`
};

// The rows that `options` keeps of rows sorted by SortRows; `all` is the time the shares
// are of. Rows below min_pct are skipped wherever they stand; the limit counts the rest.
Selection SelectRows(const std::vector<std::pair<unsigned, Figures>>& rows,
                     const TableOptions& options, std::uint64_t all);

// The line that says which rows a table left out and why: "        (17 rows not shown:
// total time under 1%)\n", "        (3 rows not shown)\n" for the limit alone; `where`
// follows the percentage (" in both runs"). Empty when no row was left out.
std::string NotShownLine(const Selection& s, const TableOptions& options, const char* where = "");

// The mean of `ms` over `calls` as the per-call columns show it: to the places of a
// millisecond that a 1 ms clock supports over that many calls (none for fewer than 10
// calls, one more for each tenfold), at most three significant digits, in the largest of
// s, ms, us and ns in which it is at least 1: "607 ms", "1.28 ms", "37.0 ns". A mean that
// rounds to 0 is "0" in the unit of those places; "-" for no calls.
std::string PerCall(std::uint64_t ms, std::uint64_t calls);

// Every function's figures summed over the threads, by index.
std::vector<std::pair<unsigned, Figures>> AllThreads(const FlatProfile& flat);

// Writes the table for all threads (of all traces) and after it, with per_process, one
// table for each trace of `timeline`, then with per_thread one for each of its threads.
void WriteFlatProfile(const FlatProfile& flat, const NameTable& names, const Timeline& timeline,
                      bool per_thread, bool per_process, const TableOptions& options, Output& out);

}  // namespace hookreport

#endif  // HOOKREPORT_FLAT_PROFILE_H_
