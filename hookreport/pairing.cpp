#include "pairing.h"

#include <algorithm>

#include "diagnostics.h"
#include "escape.h"

namespace hookreport {

namespace {

struct EmptyPage {
  std::uint32_t ids[256];
  constexpr EmptyPage() : ids() {
    for (auto& id : ids) id = PairIds::kNoPair;
  }
};
// Never written: Store gives a thread its own page before storing an id.
constinit EmptyPage empty_page;

}  // namespace

PairIds::PairIds() {
  for (auto& page : pages) page = empty_page.ids;
}

void PairIds::Store(std::uint16_t index, std::uint32_t id) {
  // Index 0x1234 is slot 0x34 of page 0x12.
  auto& page = pages[index >> 8];
  if (page == empty_page.ids) {
    owned.push_back(std::make_unique<std::uint32_t[]>(256));
    // make_unique zeroes the page, but 0 is a real id, the first one NewPair() gives out, so unset
    // slots need kNoPair.
    std::fill(owned.back().get(), owned.back().get() + 256, kNoPair);
    page = owned.back().get();
  }
  page[index & 255] = id;
}

std::uint16_t IndexMap::Slow(std::uint16_t index) {
  // Index 0 names no function in any trace; an index without a slot is shown as "#N" in
  // every trace, and so is one function.
  const std::uint16_t m = index == 0 ? 0 : all_->Intern(own_->Display(index));
  map_[index] = m;
  return m;
}

std::string PairingBase::Quoted(unsigned index) const {
  std::string s = "\"";
  AppendPlainText(s, names_->Display(index));
  s += '"';
  return s;
}

void PairingBase::WarnNoEntry(int thread, std::uint16_t index, std::uint64_t offset) {
  diag_->WarnLazy(Damage::kMismatchedExit, file_, offset, [&] {
    return "exit of " + Quoted(index) + " on thread " + std::to_string(thread) +
           " has no open entry";
  });
}

void PairingBase::WarnMismatch(int thread, std::uint16_t index, std::uint16_t open,
                               std::uint64_t offset) {
  diag_->WarnLazy(Damage::kMismatchedExit, file_, offset, [&] {
    return "exit of " + Quoted(index) + " on thread " + std::to_string(thread) +
           " does not match the open " + Quoted(open);
  });
}

void PairingBase::WarnOpen(int thread, std::uint16_t index, std::uint64_t offset) {
  diag_->WarnLazy(Damage::kOpenAtEnd, file_, offset, [&] {
    return "entry of " + Quoted(index) + " on thread " + std::to_string(thread) +
           " is never exited";
  });
}

}  // namespace hookreport
