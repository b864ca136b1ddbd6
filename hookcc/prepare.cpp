#include "prepare.h"

#include <cstring>
#include <vector>

#include "inserted_text.h"
#include "lexer.h"

namespace hookcc {

bool IsHookgenDelimiter(unsigned char c) {
  return inserted::IsDelimiter(c);
}

std::string Prepare(std::string_view source) {
  const std::vector<uint8_t> cls = Classify(source);
  std::string out;
  out.reserve(source.size() + source.size() / 16 + 16);
  for (size_t i = 0; i < source.size();) {
    const uint8_t c = cls[i];
    if (KindOf(c) == kComment) {
      out += ' ';
      for (; i < source.size() && KindOf(cls[i]) == kComment; ++i) {
        if (source[i] == '\n') out += (c & kDirective) ? "\\\n" : "\n";
        // The next comment may start right here (/**//**/): each becomes its own space.
        if (i + 1 < source.size() && (cls[i + 1] & kStart)) {
          ++i;
          break;
        }
      }
      continue;
    }
    if (KindOf(c) == kString && (c & kStart) && !out.empty() &&
        IsHookgenDelimiter(static_cast<unsigned char>(out.back()))) {
      out += ' ';
    }
    out += source[i++];
  }
  return out;
}

}  // namespace hookcc
