/*
 * Decides which sources may be instrumented and builds the argument list that compiles their
 * copies. Select records a reason for each source it turns down. InstrumentedArgs goes by
 * `instrumented` and `temp_path`, which Select leaves at their defaults, so the caller has to fill
 * them in between. The caller also passes in the link flags, which end up last.
 */
#include "plan.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <set>

#include "paths.h"

namespace hookcc {

Source Select(const SourceArg& a) {
  Source s;
  s.arg = a;
  struct stat st;
  if (stat(a.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    s.reason = "not a regular file";  // a probe such as -x c /dev/null, or missing
    return s;
  }
  const char* only = getenv("HOOKCC_ONLY");
  const char* exclude = getenv("HOOKCC_EXCLUDE");
  // An empty variable counts as unset; an empty HOOKCC_ONLY would otherwise match no path and turn
  // down every source.
  if (only && *only && !MatchesAny(only, a.path)) {
    s.reason = "not selected by HOOKCC_ONLY";
  } else if (exclude && *exclude && MatchesAny(exclude, a.path)) {
    s.reason = "excluded by HOOKCC_EXCLUDE";
  }
  if (!s.reason.empty()) s.line = 1;
  return s;
}

bool LinksStatically(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    // Whole arguments are compared, so -static-libgcc does not count.
    if (a == "-static" || a == "--static" || a == "-static-pie") return true;
  }
  return false;
}

std::vector<std::string> RecorderLinkFlags(const std::string& libdir, bool static_link) {
  if (static_link) return {libdir + "/libhookrec.a"};
  std::vector<std::string> flags{"-L" + libdir};
  if (libdir.find(',') == std::string::npos) {
    flags.push_back("-Wl,-rpath," + libdir);
  } else {  // -Wl, would split the directory at its commas
    flags.insert(flags.end(), {"-Xlinker", "-rpath", "-Xlinker", libdir});
  }
  flags.push_back("-lhookrec");
  return flags;
}

std::vector<std::string> InstrumentedArgs(const std::vector<std::string>& args,
                                          const CommandInfo& info,
                                          const std::vector<Source>& sources,
                                          const std::vector<std::string>& link) {
  // `copy` keeps the length and order of `args`, so every source's index stays valid; additions
  // gather in `front` and `tail` until the end.
  std::vector<std::string> front, copy = args, tail;
  std::set<std::string> dirs;
  for (const Source& s : sources) {
    if (!s.instrumented) continue;
    copy[s.arg.index] = s.temp_path;
    // #include "..." looks beside the file compiled first: beside the original.
    const std::string dir = Dirname(s.arg.path);
    if (dirs.insert(dir).second) front.insert(front.end(), {"-iquote", dir});
    // Keeps the trailing '/': /t/h-1/a.c gives /t/h-1/.
    const std::string tmpdir = s.temp_path.substr(0, s.temp_path.rfind('/') + 1);
    const size_t slash = s.arg.path.rfind('/');
    // Empty, not ".", for a source without a directory, so that the copy's path maps back to plain
    // a.c.
    const std::string srcdir = slash == std::string::npos ? "" : s.arg.path.substr(0, slash + 1);
    // The option separates its two prefixes with '=', so another one in the directory would make
    // the split ambiguous.
    if (info.debug_info && tmpdir.find('=') == std::string::npos) {
      tail.push_back("-fdebug-prefix-map=" + tmpdir + "=" + srcdir);
    }
  }
  // Name the depfile that the compiler would pick itself, so that it is certain which
  // file to rewrite afterwards.
  if (info.wants_depfile && info.depfile.empty() && info.sources.size() == 1) {
    tail.insert(tail.end(), {"-MF", DefaultDepfile(info, info.sources[0].path)});
  }
  // Libraries go after the sources, since a linker may take from an archive only what is already
  // undefined when it gets there.
  tail.insert(tail.end(), link.begin(), link.end());
  front.insert(front.end(), copy.begin(), copy.end());
  front.insert(front.end(), tail.begin(), tail.end());
  return front;
}

}  // namespace hookcc
