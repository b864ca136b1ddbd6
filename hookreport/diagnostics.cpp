/*
 * Turns reports of damage into single printed lines and, at the end, one summary line. Both
 * warning functions count before they decide whether to print, so the counters that total() and
 * Summary() read also cover what was never shown. Labels and counters are indexed alike, by the
 * number of the damage kind.
 */
#include "diagnostics.h"

#include "grouped.h"

namespace hookreport {

namespace {

struct DamageLabel {
  const char* one;
  const char* many;
};
// Rows follow the order of the enumerators in Damage; a kind added there needs its row here.
constexpr DamageLabel kLabels[kDamageKinds] = {
    {"mismatched exit", "mismatched exits"},
    {"entry never exited", "entries never exited"},
    {"partial record", "partial records"},
    {"record with thread 0", "records with thread 0"},
    {"name slot without a zero byte", "name slots without a zero byte"},
    {"partial name slot", "partial name slots"},
    {"missing name file", "missing name files"},
};

}  // namespace

void Diagnostics::Warn(Damage kind, const std::string& file, std::uint64_t offset,
                       std::string_view text) {
  // The count already includes this warning, so the 20th is printed and the 21st is not; without a
  // printer it is still counted.
  if (++counts_[static_cast<int>(kind)] > kShown || !print_) return;
  std::string line = "hookreport: ";
  line += file;
  line += ": offset ";
  line += std::to_string(offset);
  line += ": ";
  line += text;
  print_(line);
}

void Diagnostics::WarnFile(Damage kind, const std::string& file, std::string_view text) {
  if (++counts_[static_cast<int>(kind)] > kShown || !print_) return;
  std::string line = "hookreport: ";
  line += file;
  line += ": ";
  line += text;
  print_(line);
}

std::uint64_t Diagnostics::total() const {
  std::uint64_t n = 0;
  for (const auto c : counts_) n += c;
  return n;
}

std::string Diagnostics::Summary() const {
  const std::uint64_t n = total();
  if (n == 0) return {};
  std::string s = "hookreport: " + Grouped(n) + (n == 1 ? " warning" : " warnings");
  const char* sep = ": ";
  for (int i = 0; i < kDamageKinds; ++i) {
    if (counts_[i] == 0) continue;
    s += sep;
    s += Grouped(counts_[i]);
    s += ' ';
    s += counts_[i] == 1 ? kLabels[i].one : kLabels[i].many;
    if (counts_[i] > kShown) s += " (" + Grouped(counts_[i] - kShown) + " not shown)";
    sep = ", ";
  }
  return s;
}

}  // namespace hookreport
