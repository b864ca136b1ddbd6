// Warnings about damage in a trace: each formatted as one line and counted by kind, so
// that a file full of damage costs no more than a sound one. Not thread-safe.
#ifndef HOOKREPORT_DIAGNOSTICS_H_
#define HOOKREPORT_DIAGNOSTICS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace hookreport {

enum class Damage {
  kMismatchedExit,
  kOpenAtEnd,
  kPartialRecord,
  kThreadZero,
  kUnterminatedSlot,
  kPartialSlot,
  kNoNameFile,  // the event file without its name file: every function shown as #N
};
inline constexpr int kDamageKinds = 7;

// Collects warnings: formats each as one line and hands it to `print` (which writes it to
// stderr in the program, or keeps it in a test), and counts them by kind. Only the first
// kShown of each kind are printed, so that a file full of damage costs no more than a
// sound one; the rest are counted, and Summary() gives the totals.
class Diagnostics {
 public:
  static constexpr std::uint64_t kShown = 20;
  using Printer = std::function<void(const std::string& line)>;
  explicit Diagnostics(Printer print) : print_(std::move(print)) {}

  // Reports "hookreport: FILE: offset N: TEXT" (`text` is only made when it is printed).
  void Warn(Damage kind, const std::string& file, std::uint64_t offset, std::string_view text);
  // Reports "hookreport: FILE: TEXT", for damage that is the whole file's.
  void WarnFile(Damage kind, const std::string& file, std::string_view text);
  template <class Text>
  void WarnLazy(Damage kind, const std::string& file, std::uint64_t offset, Text&& text) {
    if (counts_[static_cast<int>(kind)] >= kShown) {
      ++counts_[static_cast<int>(kind)];
      return;
    }
    Warn(kind, file, offset, text());
  }

  std::uint64_t count(Damage kind) const { return counts_[static_cast<int>(kind)]; }
  std::uint64_t total() const;
  // "hookreport: 3 warnings: 1 mismatched exit, 2 entries never exited", with "(N not
  // shown)" after a kind that was cut; empty when none.
  std::string Summary() const;

 private:
  Printer print_;
  std::uint64_t counts_[kDamageKinds] = {};
};

}  // namespace hookreport

#endif  // HOOKREPORT_DIAGNOSTICS_H_
