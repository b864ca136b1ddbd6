#include "text/columns.h"

#include "inserted_text.h"

namespace hookcc {
namespace {

bool Ascii(char c) {
  return static_cast<unsigned char>(c) < 0x80;
}

// A byte that takes one column and may become part of "/*" or "*/".
bool Narrow(char c) {
  return Ascii(c) && c != '\t';
}

bool IsLineBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string Padding(std::string_view prefix) {
  std::string pad(prefix.size(), ' ');
  size_t first = std::string_view::npos, last = 0;  // the bytes outside ASCII
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (prefix[i] == '\t') pad[i] = '\t';
    if (!Ascii(prefix[i])) {
      first = std::min(first, i);
      last = i;
    }
  }
  if (first == std::string_view::npos) return pad;
  // A comment from two narrow bytes before the first such byte to two after the last, with
  // those bytes in it: its display is as wide as the prefix's.
  size_t open = std::string_view::npos, close = std::string_view::npos;
  for (size_t i = 0; i + 1 < first; ++i) {
    if (Narrow(prefix[i]) && Narrow(prefix[i + 1])) {
      open = i;
      break;
    }
  }
  for (size_t i = prefix.size(); i >= last + 3; --i) {
    if (Narrow(prefix[i - 1]) && Narrow(prefix[i - 2])) {
      close = i - 2;
      break;
    }
  }
  if (open == std::string_view::npos || close == std::string_view::npos) return pad;
  for (size_t i = open; i < close + 2; ++i) {
    if (!Ascii(prefix[i])) pad[i] = prefix[i];
  }
  pad[open] = '/';
  pad[open + 1] = '*';
  pad[close] = '*';
  pad[close + 1] = '/';
  return pad;
}

std::string PutEntries(std::string_view text, const std::vector<Entry>& entries,
                       const std::vector<long>& numbers, long max_line) {
  std::string out(inserted::kPrologue);
  out.reserve(out.size() + text.size() + entries.size() * 80);
  size_t at = 0, line = 0, line_start = 0, counted = 0;
  for (const Entry& e : entries) {
    for (; counted < e.pos && counted < text.size(); ++counted) {
      if (text[counted] == '\n') {
        ++line;
        line_start = counted + 1;
      }
    }
    out.append(text, at, e.pos - at);
    at = e.pos;
    out += e.text;
    size_t end = text.find('\n', e.pos);
    if (end == std::string_view::npos) end = text.size();
    bool code_follows = false;
    for (size_t p = e.pos; p < end && !code_follows; ++p) code_follows = !IsLineBlank(text[p]);
    const long number = line < numbers.size() ? numbers[line] : 0;
    if (!code_follows || number <= 0 || number > max_line) continue;
    out += "\n#line " + std::to_string(number) + "\n";
    out += Padding(text.substr(line_start, e.pos - line_start));
  }
  out.append(text, at, std::string_view::npos);
  return out;
}

}  // namespace hookcc
