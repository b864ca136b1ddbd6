/*
 * Turns one operand into the event and name files to read, each pair with a title and a process
 * id. ResolveOperand stats the path and branches on what it finds: a file is paired with its
 * partner by extension, a directory with an event file is one trace, and any other directory has
 * its subdirectories searched and sorted. Failures come back in Operand::error with no traces.
 * NumberProcesses looks at the traces of all operands together, so it has to run after the last of
 * them is resolved.
 */
#include "operands.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "input.h"
#include "trace_format.h"

namespace hookreport {

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Names in order, runs of digits by their value: "9" < "10" < "10a".
bool NaturalLess(const std::string& a, const std::string& b) {
  // The two positions move separately, since equal numbers may differ in width: after "09" against
  // "9" they stand at 2 and 1.
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = a[i] >= '0' && a[i] <= '9', db = b[j] >= '0' && b[j] <= '9';
    if (da && db) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && a[ei] >= '0' && a[ei] <= '9') ++ei;
      while (ej < b.size() && b[ej] >= '0' && b[ej] <= '9') ++ej;
      // Leading zeros are skipped up to the last digit. Of what remains, the longer run is the
      // larger number and runs of one length compare as text, so no conversion is needed that a
      // long run could overflow.
      std::size_t si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      if (ei - si != ej - sj) return ei - si < ej - sj;
      if (const int c = a.compare(si, ei - si, b, sj, ej - sj); c != 0) return c < 0;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // At least one name is used up here, and the one with less left goes first ("9" before "9a").
  // Names that differ just in leading zeros fall back to text order, "09" before "9", so two
  // different names do not tie.
  return a.size() - i < b.size() - j || (a.size() - i == b.size() - j && a < b);
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The name file beside an event file.
std::string NamesBeside(const std::string& events) {
  const auto slash = events.rfind('/');
  const std::string base = slash == std::string::npos ? events : events.substr(slash + 1);
  const std::string dir = slash == std::string::npos ? "" : events.substr(0, slash + 1);
  // The size test keeps a file called just ".DBX" from being taken for an extension. The case
  // carries over: "second.dbx" gives "second.nms", while ".Dbx" falls through to the default name.
  if (base.size() > 4) {
    const std::string ext = base.substr(base.size() - 4);
    if (ext == ".DBX") return events.substr(0, events.size() - 3) + "NMS";
    if (ext == ".dbx") return events.substr(0, events.size() - 3) + "nms";
  }
  return dir + trace::kNameFileName;
}

// What to tell a user whose directory holds no trace.
std::string NoTrace(const std::string& dir, const char* hookrec_dir) {
  std::string s = "no trace in " + dir + ": run the instrumented program " +
                  (dir == "." ? "here" : "there") +
                  " first, or name its directory (hookreport DIR)";
  if (hookrec_dir && *hookrec_dir) {
    const std::string pattern = hookrec_dir;
    // Where a pattern's traces are read from: the directory itself, or, when its last
    // component names each process ("%p"), the directory that holds them all.
    std::string where = pattern;
    while (where.size() > 1 && where.back() == '/') where.pop_back();
    const auto slash = where.rfind('/');
    const std::string last = slash == std::string::npos ? where : where.substr(slash + 1);
    const std::string parent = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : where.substr(0, slash);
    // "/tmp/run/%p" suggests "/tmp/run", and a bare "%p" suggests ".". When the parent has a '%'
    // as well, no directory can be named and the suggestion is dropped below.
    if (last.find('%') != std::string::npos && parent.find('%') == std::string::npos) {
      where = parent;
    }
    s += "; HOOKREC_DIR is set (" + pattern + ")";
    if (where.find('%') == std::string::npos) s += ": hookreport " + where;
  }
  return s;
}

}  // namespace

int PidOfName(const std::string& name) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto separator = [&](char c) {
    return !digit(c) && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z');
  };
  std::size_t from = 0, to = 0;
  // A leading digit commits to the front of the name. Otherwise the digits at the end count,
  // provided a separator stands before them.
  if (!name.empty() && digit(name[0])) {
    while (to < name.size() && digit(name[to])) ++to;
    if (to < name.size() && !separator(name[to])) return 0;
  } else {
    to = name.size();
    from = to;
    while (from > 0 && digit(name[from - 1])) --from;
    if (from == to || from == 0 || !separator(name[from - 1])) return 0;
  }
  // Seven digits reach the upper bound, 4194304, and cannot overflow strtol. Leading zeros count
  // toward the seven.
  if (to - from > 7) return 0;
  const long pid = std::strtol(name.substr(from, to - from).c_str(), nullptr, 10);
  return pid > 0 && pid <= (1 << 22) ? static_cast<int>(pid) : 0;
}

std::string DirectoryTitle(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string title = dir;
  // Resolving the path gives "." and ".." a real name; if it fails, the path as written is used.
  // realpath allocates the buffer, hence the free.
  if (char* real = realpath(dir.c_str(), nullptr)) {
    title = real;
    std::free(real);
  }
  while (title.size() > 1 && title.back() == '/') title.pop_back();
  const auto last = title.rfind('/');
  if (last != std::string::npos && title.size() > 1) title.erase(0, last + 1);
  return title;
}

Operand ResolveOperand(const std::string& operand, const char* hookrec_dir) {
  Operand r;
  struct stat st;
  if (stat(operand.c_str(), &st) != 0) {
    r.error = operand + ": " + std::strerror(errno);
    return r;
  }
  if (!S_ISDIR(st.st_mode)) {
    const std::string title = DirectoryTitle(operand);
    // A name file given for its trace: the event file beside it is the one meant.
    const std::string ext = operand.size() > 4 ? operand.substr(operand.size() - 4) : "";
    if (ext == ".NMS" || ext == ".nms") {
      const std::string events =
          operand.substr(0, operand.size() - 3) + (ext == ".NMS" ? "DBX" : "dbx");
      r.traces.push_back({events, operand, title, PidOfName(title)});
      return r;
    }
    r.traces.push_back({operand, NamesBeside(operand), title, PidOfName(title)});
    return r;
  }
  // An event file here settles the matter: subdirectories are not searched, even if they hold
  // traces too.
  const std::string events = InDir(operand, trace::kEventFileName);
  if (Exists(events)) {
    const std::string title = DirectoryTitle(events);
    r.traces.push_back({events, InDir(operand, trace::kNameFileName), title, PidOfName(title)});
    return r;
  }
  std::vector<std::string> subdirs;
  if (DIR* d = opendir(operand.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string sub = Join(operand, name);
      struct stat sst;
      // stat follows links, so a link to a trace directory counts as one.
      if (stat(sub.c_str(), &sst) == 0 && S_ISDIR(sst.st_mode) &&
          Exists(Join(sub, trace::kEventFileName))) {
        subdirs.push_back(name);
      }
    }
    closedir(d);
  } else {
    r.error = operand + ": " + std::strerror(errno);
    return r;
  }
  if (subdirs.empty()) {
    r.error = NoTrace(operand, hookrec_dir);
    return r;
  }
  // readdir returns entries in no set order.
  std::sort(subdirs.begin(), subdirs.end(), NaturalLess);
  r.processes = true;
  for (const std::string& name : subdirs) {
    const std::string sub = Join(operand, name);
    r.traces.push_back(
        {Join(sub, trace::kEventFileName), Join(sub, trace::kNameFileName), name, PidOfName(name)});
  }
  return r;
}

void NumberProcesses(Traces& t) {
  if (t.traces.size() > 1) t.processes = true;
  std::set<int> pids;
  // All or nothing: one missing or repeated id renumbers every trace, so given ids and counted
  // ones do not mix.
  bool distinct = t.processes;
  for (const TraceFiles& f : t.traces) {
    distinct = distinct && f.pid > 0 && pids.insert(f.pid).second;
  }
  int n = 0;
  for (TraceFiles& f : t.traces) {
    ++n;
    if (!distinct) f.pid = n;
  }
}

}  // namespace hookreport
