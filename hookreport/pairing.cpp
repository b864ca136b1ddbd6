#include "pairing.h"

#include <algorithm>

namespace hookreport {

namespace {

struct EmptyPage {
  std::uint32_t ids[256];
  constexpr EmptyPage() : ids() {
    for (auto& id : ids) id = PairThread::kNoPair;
  }
};
// Never written: Store gives a thread its own page before storing an id.
constinit EmptyPage empty_page;

}  // namespace

PairThread::PairThread() {
  for (auto& page : pair_pages) page = empty_page.ids;
}

void PairThread::Store(std::uint16_t index, std::uint32_t id) {
  auto& page = pair_pages[index >> 8];
  if (page == empty_page.ids) {
    owned_pages.push_back(std::make_unique<std::uint32_t[]>(256));
    std::fill(owned_pages.back().get(), owned_pages.back().get() + 256, kNoPair);
    page = owned_pages.back().get();
  }
  page[index & 255] = id;
}

FrameStack::FrameStack()
    : store_(std::make_unique<Frame[]>(kSpare + 8)),
      top_(store_.get() + kSpare - 1),
      limit_(store_.get() + kSpare + 8) {}

void FrameStack::Grow() {
  const std::size_t n = size();
  const std::size_t capacity = 2 * static_cast<std::size_t>(limit_ - base());
  auto store = std::make_unique<Frame[]>(kSpare + capacity);
  std::copy(store_.get(), store_.get() + kSpare + n, store.get());
  store_ = std::move(store);
  top_ = base() + n - 1;
  limit_ = base() + capacity;
}

PairThread& PairingBase::ThreadState(int number) {
  const auto n = static_cast<std::size_t>(number);
  if (n >= threads_.size()) threads_.resize(n + 1);
  auto& slot = threads_[n];
  if (!slot) {
    slot = std::make_unique<PairThread>();
    slot->thread = number;
  }
  return *slot;
}

std::string PairingBase::Quoted(unsigned index) const {
  std::string s = "\"";
  AppendPlainText(s, names_->Display(index));
  s += '"';
  return s;
}

void PairingBase::WarnNoEntry(const PairThread& t, std::uint16_t index, std::uint64_t offset) {
  diag_->WarnLazy(Damage::kMismatchedExit, file_, offset, [&] {
    return "exit of " + Quoted(index) + " on thread " + std::to_string(t.thread) +
           " has no open entry";
  });
}

void PairingBase::WarnMismatch(const PairThread& t, std::uint16_t index, std::uint64_t offset) {
  diag_->WarnLazy(Damage::kMismatchedExit, file_, offset, [&] {
    return "exit of " + Quoted(index) + " on thread " + std::to_string(t.thread) +
           " does not match the open " + Quoted(t.stack.top()->index);
  });
}

void PairingBase::WarnOpen(const PairThread& t, const Frame& f) {
  diag_->WarnLazy(Damage::kOpenAtEnd, file_, f.offset, [&] {
    return "entry of " + Quoted(f.index) + " on thread " + std::to_string(t.thread) +
           " is never exited";
  });
}

}  // namespace hookreport
