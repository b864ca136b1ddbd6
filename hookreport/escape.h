// Escaping of function names for the three kinds of output hookreport writes. A name is
// whatever bytes a name slot held, so it may carry quotes, markup characters, control bytes
// or bytes that are not UTF-8 at all; every function here turns any byte string into text
// that its output format can carry. All functions are pure and thread-safe.
#ifndef HOOKREPORT_ESCAPE_H_
#define HOOKREPORT_ESCAPE_H_

#include <string>
#include <string_view>

namespace hookreport {

// Appends `bytes` as the inside of a JSON string (no surrounding quotes): '"', '\\' and
// control bytes are escaped, invalid UTF-8 is replaced with U+FFFD.
void AppendJsonString(std::string& out, std::string_view bytes);

// Appends `bytes` as XML character data, usable in text and in quoted attributes: '&', '<',
// '>', '"' and '\'' become entities; C0 controls other than tab, line feed and carriage
// return, U+FFFE, U+FFFF and invalid UTF-8 are replaced with U+FFFD.
void AppendXmlText(std::string& out, std::string_view bytes);

// Appends `bytes` for a line-oriented text report: control bytes (0x00-0x1F, 0x7F) become
// \xNN so that a name never breaks a line or drives a terminal; other bytes are kept.
void AppendPlainText(std::string& out, std::string_view bytes);

// Appends `bytes` as UTF-8 text for binary formats whose strings must be UTF-8 (pprof's):
// control bytes become \xNN as in AppendPlainText, invalid UTF-8 is replaced with U+FFFD.
void AppendUtf8Text(std::string& out, std::string_view bytes);

}  // namespace hookreport

#endif  // HOOKREPORT_ESCAPE_H_
