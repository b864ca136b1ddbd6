#include "escape.h"

#include <cstdint>

namespace hookreport {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at the start of s (1..4), or 0 when the bytes there
// are not valid UTF-8 (overlong forms, surrogates and code points above U+10FFFF included).
// *cp receives the code point.
std::size_t DecodeUtf8(std::string_view s, std::uint32_t* cp) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  std::size_t len;
  std::uint32_t min;
  std::uint32_t c;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, min = 0x80, c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, min = 0x800, c = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, min = 0x10000, c = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *cp = c;
  return len;
}

// Copies bytes to out as UTF-8, one code point at a time: a byte that does not start a
// valid sequence becomes U+FFFD; for every valid code point, escape(out, cp) either writes
// its escaped form and returns true, or returns false to have the sequence copied as is.
template <typename Escape>
void AppendEscaped(std::string& out, std::string_view bytes, Escape escape) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::uint32_t cp;
    const std::size_t len = DecodeUtf8(bytes.substr(i), &cp);
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    if (!escape(out, cp)) out.append(bytes.data() + i, len);
    i += len;
  }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view bytes) {
  AppendEscaped(out, bytes, [](std::string& o, std::uint32_t cp) {
    if (cp == '"' || cp == '\\') {
      o += '\\';
      o += static_cast<char>(cp);
    } else if (cp < 0x20) {
      o += "\\u00";
      o += kHex[cp >> 4];
      o += kHex[cp & 15];
    } else {
      return false;
    }
    return true;
  });
}

void AppendXmlText(std::string& out, std::string_view bytes) {
  AppendEscaped(out, bytes, [](std::string& o, std::uint32_t cp) {
    switch (cp) {
      case '&':
        o += "&amp;";
        return true;
      case '<':
        o += "&lt;";
        return true;
      case '>':
        o += "&gt;";
        return true;
      case '"':
        o += "&quot;";
        return true;
      case '\'':
        o += "&apos;";
        return true;
      default:
        // C0 controls other than tab, newline and carriage return, and the two
        // non-characters U+FFFE and U+FFFF, cannot appear in XML at all.
        if ((cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF) {
          o += kReplacement;
          return true;
        }
        return false;
    }
  });
}

void AppendPlainText(std::string& out, std::string_view bytes) {
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += ch;
    }
  }
}

void AppendUtf8Text(std::string& out, std::string_view bytes) {
  AppendEscaped(out, bytes, [](std::string& o, std::uint32_t cp) {
    if (cp >= 0x20 && cp != 0x7F) return false;
    o += "\\x";
    o += kHex[cp >> 4];
    o += kHex[cp & 15];
    return true;
  });
}

}  // namespace hookreport
