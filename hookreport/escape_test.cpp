/*
 * Runs one table of byte strings through the JSON, XML and plain-text escapers and compares what
 * each appends to an empty string.
 */
#include "escape.h"

#include <gtest/gtest.h>

#include <string>

namespace hookreport {
namespace {

// One input and the exact text expected from each escaper.
struct EscapeCase {
  std::string in, json, xml, plain;
};

TEST(Escape, EveryFormatCarriesAnyBytes) {
  const std::string fffd = "\xEF\xBF\xBD";
  // The case with a NUL byte passes its length, 5, because a string built from the bare literal
  // would end at the NUL.
  const EscapeCase cases[] = {
      {"main", "main", "main", "main"},
      {"a\"b\\c", "a\\\"b\\\\c", "a&quot;b\\c", "a\"b\\c"},
      {"<x&y>'", "<x&y>'", "&lt;x&amp;y&gt;&apos;", "<x&y>'"},
      {std::string("a\0b\x1f\t", 5), "a\\u0000b\\u001f\\u0009", "a" + fffd + "b" + fffd + "\t",
       "a\\x00b\\x1f\\x09"},
      {"\x7f", "\x7f", "\x7f", "\\x7f"},
      {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},              // valid UTF-8 kept
      {"\xff\xfe", fffd + fffd, fffd + fffd, "\xff\xfe"},                        // invalid bytes
      {"\xC3", fffd, fffd, "\xC3"},                                              // cut sequence
      {"\xC0\xAF", fffd + fffd, fffd + fffd, "\xC0\xAF"},                        // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd, fffd + fffd + fffd, "\xED\xA0\x80"},  // surrogate
      {"\xEF\xBF\xBE", "\xEF\xBF\xBE", fffd, "\xEF\xBF\xBE"},  // U+FFFE: JSON yes, XML no
      {"\xF0\x9F\x94\xA5", "\xF0\x9F\x94\xA5", "\xF0\x9F\x94\xA5", "\xF0\x9F\x94\xA5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // Fresh strings for each case, since the escapers append and would otherwise carry over the
    // previous result.
    std::string json, xml, plain;
    AppendJsonString(json, c.in);
    AppendXmlText(xml, c.in);
    AppendPlainText(plain, c.in);
    EXPECT_EQ(json, c.json);
    EXPECT_EQ(xml, c.xml);
    EXPECT_EQ(plain, c.plain);
  }
}

}  // namespace
}  // namespace hookreport
