/*
 * Turns one source into the copy that is compiled in its place. The text is prepared, passed
 * through hookgen by way of two anonymous temporary files, checked against what hookgen was given,
 * and written under its own base name in a new temporary directory. Each step needs the one before
 * it, and a failure ends the work with the source left plain.
 */
#include "instrument.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "check.h"
#include "fd_io.h"
#include "paths.h"
#include "prepare.h"
#include "process.h"
#include "tempfiles.h"

namespace hookcc {

std::string CompiledText(const std::string& path, std::string_view output) {
  std::string text(kPrologue);
  // With -Wwrite-strings a string literal is const: the entry declaration's literal is
  // handed on through an integer so that neither that nor -Wcast-qual objects.
  text +=
      "#ifdef __UINTPTR_TYPE__\n"
      "#define DbxEnterFunc(s) (DbxEnterFunc)((char *)(__UINTPTR_TYPE__)(s))\n"
      "#else\n"
      "#define DbxEnterFunc(s) (DbxEnterFunc)((char *)(s))\n"
      "#endif\n";
  text += "#line 1 \"" + QuotedPath(path) + "\"\n";
  text += output.substr(kPrologue.size());
  return text;
}

void Instrument(const std::string& hookgen, Source* s) {
  std::string text;
  if (!ReadFile(s->arg.path, &text)) {
    s->reason = std::string("cannot be read: ") + std::strerror(errno);
    // This failure bypasses BuildPlain, so warn keeps its value.
    s->line = 0;  // the compiler reports it
    return;
  }
  const std::string prepared = Prepare(text);
  UniqueFd in(AnonymousTempFile());
  UniqueFd out(AnonymousTempFile());
  // Writing leaves the offset at the end of the file, and hookgen would read nothing without the
  // rewind.
  if (in.get() < 0 || out.get() < 0 || !fdio::WriteAll(in.get(), prepared) ||
      lseek(in.get(), 0, SEEK_SET) != 0) {
    return s->BuildPlain(1, std::string("temporary file: ") + std::strerror(errno));
  }
  const RunResult r = RunProgram({hookgen}, in.get(), out.get(), -1);
  if (r.spawn_errno != 0) {
    return s->BuildPlain(1, "hookgen: " + std::string(std::strerror(r.spawn_errno)));
  }
  if (r.status != 0) {
    return s->BuildPlain(1, "hookgen failed with status " + std::to_string(r.status));
  }
  std::string output;
  if (lseek(out.get(), 0, SEEK_SET) != 0 || !fdio::ReadToEnd(out.get(), &output)) {
    return s->BuildPlain(1, std::string("reading hookgen's output: ") + std::strerror(errno));
  }
  // The check compares with the prepared text, not the original; Prepare moves no line, so c.line
  // fits both.
  const CheckResult c = CheckInstrumented(prepared, output);
  if (!c.ok) return s->BuildPlain(c.line, c.reason);
  std::string dir;
  if (!MakeTempDir(&dir)) {
    return s->BuildPlain(1, std::string("temporary directory: ") + std::strerror(errno));
  }
  const UniqueFd file(CreateTempFileIn(dir, Basename(s->arg.path), &s->temp_path));
  if (file.get() < 0 || !fdio::WriteAll(file.get(), CompiledText(s->arg.path, output))) {
    return s->BuildPlain(1, std::string("temporary file: ") + std::strerror(errno));
  }
  // Set only once the copy is completely written, because temp_path may be filled in before a
  // write fails.
  s->instrumented = true;
  s->bodies = c.bodies;
}

}  // namespace hookcc
