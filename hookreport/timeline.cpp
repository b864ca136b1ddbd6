#include "timeline.h"

#include <algorithm>

namespace hookreport {

std::uint32_t Timeline::BeginTrace(std::size_t k, TraceReader& reader) {
  if (anchored_) reader.Anchor(anchor_);
  traces_[k].lane_base = next_base_;
  return next_base_;
}

void Timeline::EndTrace(std::size_t k, const TraceReader& reader) {
  TraceInfo& t = traces_[k];
  t.read = true;
  std::vector<ThreadTimes> threads = reader.Threads();
  int highest = 0;
  for (ThreadTimes& th : threads) {
    th.lane = t.lane_base + static_cast<std::uint32_t>(th.thread);
    th.trace = static_cast<std::uint32_t>(k);
    highest = std::max(highest, th.thread);
    threads_.push_back(th);
  }
  next_base_ = t.lane_base + static_cast<std::uint32_t>(highest) + 1;
  t.earliest = reader.earliest();
  t.latest = reader.latest();
  t.records = reader.records() - reader.padding();
  records_ += reader.records();
  padding_ += reader.padding();
  if (!anchored_ && reader.anchored() && !threads.empty()) {
    anchored_ = true;
    anchor_ = reader.anchor();
  }
}

const ThreadTimes* Timeline::lane(std::uint32_t lane) const {
  const auto it =
      std::lower_bound(threads_.begin(), threads_.end(), lane,
                       [](const ThreadTimes& t, std::uint32_t l) { return t.lane < l; });
  return it != threads_.end() && it->lane == lane ? &*it : nullptr;
}

std::uint64_t Timeline::earliest() const {
  std::uint64_t e = TraceReader::kOrigin;
  bool any = false;
  for (const ThreadTimes& t : threads_) {
    e = any ? std::min(e, t.first) : t.first;
    any = true;
  }
  return e;
}

std::uint64_t Timeline::latest() const {
  std::uint64_t l = TraceReader::kOrigin;
  bool any = false;
  for (const ThreadTimes& t : threads_) {
    l = any ? std::max(l, t.last) : t.last;
    any = true;
  }
  return l;
}

std::string Timeline::ProcessName(std::size_t k) const {
  const TraceInfo& t = traces_[k];
  return t.title.empty() ? "process " + std::to_string(t.pid) : t.title;
}

std::string Timeline::ThreadName(std::uint32_t lane) const {
  const ThreadTimes* t = this->lane(lane);
  if (!t) return "thread " + std::to_string(lane);
  std::string s = "thread " + std::to_string(t->thread);
  return processes_ ? "process " + ProcessName(t->trace) + ", " + s : s;
}

}  // namespace hookreport
