/*
 * Puts the original source names back into depfiles after an instrumented compile. FixDepfiles
 * picks the depfile of each instrumented source, and ReplaceInFile swaps the copy's path for the
 * source's, both escaped by MakeEscaped. It must run after the compiler has written the depfiles.
 */
#include "driver/depfile.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/paths.h"
#include "fd_io.h"

namespace hookcc {

std::string MakeEscaped(const std::string& path) {
  std::string e;
  for (char c : path) {
    if (c == ' ' || c == '\t' || c == '#') e += '\\';
    if (c == '$') e += '$';
    e += c;
  }
  return e;
}

bool ReplaceInFile(const std::string& path, const std::string& from, const std::string& to) {
  std::string text;
  // An empty `from` would match at the same position for ever, so it is refused.
  if (from.empty() || !ReadFile(path, &text)) return false;
  std::string out;
  size_t at = 0, hit;
  bool changed = false;
  while ((hit = text.find(from, at)) != std::string::npos) {
    out.append(text, at, hit - at);
    // The result is built apart from `text`, so a `to` that contains `from` is not replaced again.
    out += to;
    at = hit + from.size();
    changed = true;
  }
  // Without a match the file is not rewritten and keeps its modification time.
  if (!changed) return true;
  out.append(text, at, std::string::npos);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  std::string tmp = path + ".hookcc-XXXXXX";
  const int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  // mkstemp creates the file with mode 0600, so the old file's mode is copied before the rename.
  const bool ok = fdio::WriteAll(fd, out) && fchmod(fd, st.st_mode & 07777) == 0;
  // close comes first in the condition, so the descriptor is closed even after a failed write; the
  // rename happens only when all before it worked.
  if (close(fd) != 0 || !ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool FixDepfiles(const CommandInfo& info, const std::vector<Source>& sources) {
  if (!info.wants_depfile) return true;
  for (const Source& s : sources) {
    if (!s.instrumented) continue;
    const std::string depfile =
        info.depfile.empty() ? DefaultDepfile(info, s.arg.path) : info.depfile;
    if (access(depfile.c_str(), F_OK) != 0) continue;  // none written: nothing to fix
    // Both names are escaped because the search is for the text as the depfile holds it.
    if (!ReplaceInFile(depfile, MakeEscaped(s.temp_path), MakeEscaped(s.arg.path))) {
      return false;
    }
  }
  return true;
}

}  // namespace hookcc
