// The state of one hookgen scan, which every scanning routine (scanner.cpp) and the bulk
// copy of plain code (bulk_scan.h) work on.
//
// The pending character is the scan's one character of look-ahead: a byte that has been
// read and not yet written, kEndOfInput, or kNoChar (nothing is pending; the next routine
// reads first). Each routine finds in it the character it deals with first and leaves
// there the next character read and not yet written. End of input is never written. Every
// byte value, 0 included, is an ordinary character.
//
// A Scan borrows its streams; it belongs to the one thread that scans.
#ifndef HOOKGEN_SCAN_STATE_H_
#define HOOKGEN_SCAN_STATE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "byte_class.h"
#include "inserted_text.h"
#include "stream.h"

namespace hookgen {

// The name held for an entry declaration: the first bytes of a token, at most 31. May hold
// any byte, 0 included; it is not zero-terminated.
struct HeldName {
  static constexpr std::size_t kMax = inserted::kMaxName;
  unsigned char text[kMax];
  std::size_t size = 0;
  std::string_view view() const { return {reinterpret_cast<const char*>(text), size}; }
};

// The last 64-byte block classified, kept for the next look at plain code, which mostly
// starts inside it. Positions are positions in the whole input.
struct ClassCache {
  std::uint64_t at = UINT64_MAX;  // the block's first byte
  std::uint64_t lim = 0;          // the bits from here on are not valid
  Classes c{};
};

// What the bulk copy keeps in one region between its looks at plain code.
struct BulkState {
  ClassCache cache;
  // The bytes before this position of the input that a look has passed over go token by
  // token: they lead up to a byte where a literal or "return" may start.
  std::uint64_t exact_until = 0;
};

struct Scan {
  Scan(InStream& input, OutStream& output) : in(input), out(output) {}
  Scan(const Scan&) = delete;
  Scan& operator=(const Scan&) = delete;

  InStream& in;
  OutStream& out;
  int pending = kNoChar;
  HeldName name;   // the last token read at top level
  BulkState top;   // the bulk copy at top level
  BulkState body;  // the bulk copy in the current function body
};

}  // namespace hookgen

#endif  // HOOKGEN_SCAN_STATE_H_
