#include "form.h"

#include <vector>

#include "inserted_text.h"
#include "lexer.h"
#include "names.h"

namespace hookcc {

std::string_view FormDefinitions() {
  // __hookcc_exit runs when the body's __x goes out of scope: at a return after its value
  // is computed, at the body's end, on a return that comes from a macro's expansion. The
  // exit calls hookgen inserted expand to nothing that refers to __x, which is marked
  // unused for that reason. The cleanup function is inline and marked unused so that a
  // file without any instrumented body does not warn of it.
  return "#if defined(__GNUC__)\n"
         "static __inline__ __attribute__((__unused__)) void "
         "__hookcc_exit(unsigned int *__hookcc_index) { (DbxExitFunc)(*__hookcc_index); }\n"
         "#define __hookcc_scope __attribute__((__cleanup__(__hookcc_exit), __unused__))\n"
         "#define DbxExitFunc(__hookcc_index) ((void)0)\n"
         "#else\n"
         "#define __hookcc_scope\n"
         "#endif\n"
         "#ifdef __UINTPTR_TYPE__\n"
         "#define DbxEnterFunc(s) (DbxEnterFunc)((char *)(__UINTPTR_TYPE__)(s))\n"
         "#else\n"
         "#define DbxEnterFunc(s) (DbxEnterFunc)((char *)(s))\n"
         "#endif\n";
}

std::string EntryDeclaration(std::string_view name) {
  std::string d = "unsigned int __x __hookcc_scope=DbxEnterFunc(\"";
  d += name;
  d += "\");";
  return d;
}

std::string ApplyForm(std::string_view output) {
  const std::vector<uint8_t> cls = Classify(output);
  std::string out;
  out.reserve(output.size() + output.size() / 16);
  size_t at = 0;
  for (size_t p = output.find(inserted::kEntryOpen); p != std::string_view::npos;
       p = output.find(inserted::kEntryOpen, at)) {
    const size_t name_at = p + inserted::kEntryOpen.size();
    const size_t end = output.find(inserted::kEntryClose, name_at);
    if (end == std::string_view::npos || p == 0) break;
    std::string name = FunctionName(output, cls, p - 1);
    name = name.empty() ? std::string(output.substr(name_at, end - name_at)) : RecordedName(name);
    out.append(output, at, p - at);
    out += EntryDeclaration(name);
    at = end + inserted::kEntryClose.size();
  }
  out.append(output, at, std::string_view::npos);
  return out;
}

}  // namespace hookcc
