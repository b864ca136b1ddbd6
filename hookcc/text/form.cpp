#include "text/form.h"

namespace hookcc {

std::string_view FormDefinitions() {
  // __hookcc_exit runs when the body's __x goes out of scope: at a return after its value
  // is computed, at the body's end, on a return that comes from a macro's expansion. The
  // exit calls hookgen inserted expand to nothing that refers to __x, which is marked
  // unused for that reason. The cleanup function is used by every instrumented body, and a
  // copy is only compiled when it has one; it is not marked unused, which clang's
  // -Wused-but-marked-unused would report at every use.
  return "#if defined(__GNUC__)\n"
         "static __inline__ void "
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

std::string_view CleanupFormDefinitions() {
  return "static __inline__ void "
         "__hookcc_exit(unsigned int *__hookcc_index) { (DbxExitFunc)(*__hookcc_index); }\n"
         "#define __hookcc_scope __attribute__((__cleanup__(__hookcc_exit), __unused__))\n"
         "#ifdef __UINTPTR_TYPE__\n"
         "#define DbxEnterFunc(s) (DbxEnterFunc)((char *)(__UINTPTR_TYPE__)(s))\n"
         "#else\n"
         "#define DbxEnterFunc(s) (DbxEnterFunc)((char *)(s))\n"
         "#endif\n";
}

std::string_view ExpandedNameDefinitions() {
  return "#define __hookcc_name_(__hookcc_text) #__hookcc_text\n"
         "#define __hookcc_name(__hookcc_call) __hookcc_name_(__hookcc_call)\n";
}

std::string ExpandedEntryDeclaration(std::string_view macro, std::string_view word) {
  std::string d = "unsigned int __x __hookcc_scope=DbxEnterFunc(__hookcc_name(";
  d += macro;
  d += '(';
  d += word;
  d += ")));";
  return d;
}

std::string EntryDeclaration(std::string_view name) {
  std::string d = "unsigned int __x __hookcc_scope=DbxEnterFunc(\"";
  d += name;
  d += "\");";
  return d;
}

}  // namespace hookcc
