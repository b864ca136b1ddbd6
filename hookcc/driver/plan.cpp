/*
 * Decides which sources are instrumented and rewrites the user's argument list for each run of the
 * compiler. Select and Selected apply the environment's globs; ExpandArgs makes the run that
 * expands a source's includes, PreprocessArgs a full preprocessing run on a copy, and
 * InstrumentedArgs the compile that reads the temporary copies. These three walk the arguments by
 * index, using the positions in CommandInfo's inputs, and move an option together with its value,
 * so a value is not mistaken for an option.
 */
#include "driver/plan.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <set>

#include "driver/paths.h"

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
  if (only && *only && !MatchesAny(only, a.path)) {
    s.reason = "not selected by HOOKCC_ONLY";
  } else if (exclude && *exclude && MatchesAny(exclude, a.path)) {
    s.reason = "excluded by HOOKCC_EXCLUDE";
  }
  if (!s.reason.empty()) s.line = 1;
  return s;
}

// Compares device and inode rather than spelling, so a.c, ./a.c and a hard link count as one file.
// An output that does not exist yet, "-" or a device such as /dev/null cannot match. Returns the
// input as the command spells it, or empty when there is none.
std::string OverwrittenInput(const std::vector<std::string>& args, const CommandInfo& info) {
  for (const std::string* out : {&info.output, &info.depfile}) {
    struct stat o;
    if (out->empty() || *out == "-" || stat(out->c_str(), &o) != 0 || !S_ISREG(o.st_mode)) {
      continue;
    }
    for (size_t i : info.inputs) {
      struct stat in;
      if (stat(args[i].c_str(), &in) == 0 && in.st_dev == o.st_dev && in.st_ino == o.st_ino) {
        return args[i];
      }
    }
  }
  return {};
}

// The same glob test as in Select, without its file check; a change to one belongs in the other. A
// variable set to nothing counts as unset.
bool Selected(const std::string& path) {
  const char* only = getenv("HOOKCC_ONLY");
  const char* exclude = getenv("HOOKCC_EXCLUDE");
  return !(only && *only && !MatchesAny(only, path)) &&
         !(exclude && *exclude && MatchesAny(exclude, path));
}

// Unset, empty and "mapped" give the mapped library; an empty result means the value is not a
// known one.
std::string RecorderLibrary(const char* value) {
  if (value == nullptr || *value == '\0' || std::strcmp(value, "mapped") == 0) {
    return "hookrec-mapped";
  }
  if (std::strcmp(value, "write") == 0) return "hookrec";
  return "";
}

bool LinksStatically(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "-static" || a == "--static" || a == "-static-pie") return true;
  }
  return false;
}

std::vector<std::string> RecorderLinkFlags(const std::string& libdir, const std::string& library,
                                           bool static_link) {
  // The archive is named by its path, so neither a search directory nor a run-time path is needed.
  if (static_link) return {libdir + "/lib" + library + ".a"};
  std::vector<std::string> flags{"-L" + libdir};
  if (libdir.find(',') == std::string::npos) {
    flags.push_back("-Wl,-rpath," + libdir);
  } else {  // -Wl, would split the directory at its commas
    // For /opt/a,b, -Wl would hand the linker /opt/a and b as two arguments; -Xlinker passes each
    // word whole.
    flags.insert(flags.end(), {"-Xlinker", "-rpath", "-Xlinker", libdir});
  }
  flags.push_back("-l" + library);
  return flags;
}

namespace {

bool IsDepfileOption(const std::string& a) {
  for (const char* o : {"-MD", "-MMD", "-MF", "-MT", "-MQ", "-MP", "-MG"}) {
    if (a == o) return true;
  }
  // These forms carry their value in the same argument, as in -MFa.d.
  for (const char* prefix : {"-MF", "-MT", "-MQ", "-Wp,-MD", "-Wp,-MMD"}) {
    if (a.starts_with(prefix)) return true;
  }
  return false;
}

// Options left out of a run that only preprocesses, with their values when they take one.
bool NotForPreprocessing(const std::string& a) {
  for (const char* o :
       {"-c", "-S", "-E", "-o", "-M", "-MM", "-P", "-save-temps", "--save-temps", "-Xlinker"}) {
    if (a == o) return true;
  }
  for (const char* prefix :
       {"-o", "-save-temps=", "-Wl,", "-l", "-dM", "-dD", "-dN", "-dI", "-dU", "-fdump-"}) {
    if (a.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

// gcc's preprocessor rejects unused-macro warnings together with -fdirectives-only, so these
// options go when that mode is used.
bool IsDirectivesOnlyConflict(const std::string& a) {
  return a == "-Wunused-macros" || a == "-Werror=unused-macros";
}

// An expanded source already contains its forced includes, and ExpandArgs has handled the depfile;
// keeping these options would do both again. The length test picks out the joined form, such as
// -includeconf.h.
bool DropsForExpanded(const std::string& a) {
  return IsDepfileOption(a) || a == "-include" || a == "-imacros" ||
         (a.starts_with("-include") && a.size() > 8) || (a.starts_with("-imacros") && a.size() > 8);
}

// Puts each copy at the position of its source, so the order of inputs is kept. A source without a
// copy keeps its own path, unless only_copies drops the inputs that have none.
std::vector<std::string> InstrumentedArgs(const std::vector<std::string>& args,
                                          const CommandInfo& info,
                                          const std::vector<Source>& sources,
                                          const std::vector<std::string>& link, bool only_copies) {
  std::vector<const Source*> at(args.size(), nullptr);
  std::vector<bool> input(args.size(), false);
  for (size_t i : info.inputs) input[i] = true;
  bool directives_only = false;
  std::vector<std::string> copy, tail;
  std::set<std::string> dirs;
  for (const Source& s : sources) {
    if (s.temp_path.empty()) continue;
    at[s.arg.index] = &s;
    directives_only |= !s.rewritten;
    const std::string tmpdir = s.temp_path.substr(0, s.temp_path.rfind('/') + 1);
    const size_t slash = s.arg.path.rfind('/');
    const std::string srcdir = slash == std::string::npos ? "" : s.arg.path.substr(0, slash + 1);
    // Maps the temporary directory back to the source's: a copy /tmp/h/a.c of src/a.c gives
    // /tmp/h/=src/. The option splits at '=', so a directory containing one gets no map, and each
    // directory is mapped once.
    if (info.debug_info && tmpdir.find('=') == std::string::npos && dirs.insert(tmpdir).second) {
      tail.push_back("-fdebug-prefix-map=" + tmpdir + "=" + srcdir);
    }
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (const Source* s = at[i]) {
      copy.push_back(s->temp_path);
      continue;
    }
    if (only_copies && input[i]) continue;
    if (DropsForExpanded(a) || (directives_only && IsDirectivesOnlyConflict(a))) {
      // Steps over the option's value too; the bound covers an option that ends the command
      // without one.
      i += TakesValue(a) && i + 1 < args.size();
      continue;
    }
    copy.push_back(a);
    if (TakesValue(a) && i + 1 < args.size()) copy.push_back(args[++i]);
  }
  // Through -Wp, so that a compiler cache in front passes it on as it is.
  if (directives_only) tail.push_back("-Wp,-fpreprocessed,-fdirectives-only");
  // The link flags come last because a linker searches a static archive for symbols that earlier
  // inputs still need.
  tail.insert(tail.end(), link.begin(), link.end());
  copy.insert(copy.end(), tail.begin(), tail.end());
  return copy;
}

// Expands one source's includes into `out` and, if the command wants a depfile, writes it in the
// same run. Forced includes stay in, so their text ends up in the expansion.
std::vector<std::string> ExpandArgs(const std::vector<std::string>& args, const CommandInfo& info,
                                    const std::string& source, const std::string& out,
                                    bool rewrite) {
  std::vector<bool> input(args.size(), false);
  for (size_t i : info.inputs) input[i] = true;
  std::vector<std::string> e;
  bool target = false;
  bool through_cpp = false;  // -Wp,-MD,FILE: gcc's preprocessor names the target itself
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (input[i]) continue;
    const bool value = TakesValue(a) && i + 1 < args.size();
    if (NotForPreprocessing(a) || (!rewrite && IsDirectivesOnlyConflict(a))) {
      i += value;
      continue;
    }
    target |= a.starts_with("-MT") || a.starts_with("-MQ");
    through_cpp |= a.starts_with("-Wp,-MD,") || a.starts_with("-Wp,-MMD,");
    e.push_back(a);
    if (value) e.push_back(args[++i]);
  }
  // Here -o names the expanded text instead of the object, so the compiler can no longer derive
  // the depfile's name and target from it; both are spelled out. A target given by the user stands
  // alone, since a further -MQ would add a second one.
  if (info.wants_depfile) {
    if (info.depfile.empty()) e.insert(e.end(), {"-MF", DefaultDepfile(info, source)});
    if (!target) {
      std::string object = info.output;
      // The -o file even of a command that links (its depfile is PROG.d, for PROG:).
      if (object.empty() || (through_cpp && !rewrite)) {
        // What a compile without -o would write: src/a.c gives a.o in the current directory.
        object = Basename(source);
        const size_t dot = object.rfind('.');
        object = (dot == std::string::npos ? object : object.substr(0, dot)) + ".o";
      }
      e.insert(e.end(), {"-MQ", object});
    }
  }
  // Both modes expand includes but leave macro uses in the text as written.
  e.insert(e.end(),
           {"-E", rewrite ? "-frewrite-includes" : "-fdirectives-only", source, "-o", out});
  return e;
}

}  // namespace hookcc

namespace hookcc {
namespace {

// Options left out of the preprocessing run, with their values when they take one.
bool LeftOut(const std::string& a) {
  // Unlike NotForPreprocessing, this also drops the depfile options, so that this run leaves the
  // depfile alone.
  for (const char* o : {"-c", "-S", "-E", "-o", "-M", "-MM", "-MD", "-MMD", "-MG", "-MP", "-MF",
                        "-MT", "-MQ", "-MJ", "-P", "-save-temps", "--save-temps", "-Xlinker"}) {
    if (a == o) return true;
  }
  for (const char* prefix : {"-o", "-MF", "-MT", "-MQ", "-MJ", "-save-temps=", "-Wp,-M", "-Wl,",
                             "-l", "-dM", "-dD", "-dN", "-dI", "-dU", "-fdump-"}) {
    if (a.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> PreprocessArgs(const std::vector<std::string>& args,
                                        const CommandInfo& info, const std::string& copy) {
  std::vector<bool> input(args.size(), false);
  for (size_t i : info.inputs) input[i] = true;
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (input[i]) continue;
    const bool value = TakesValue(a) && i + 1 < args.size();
    if (LeftOut(a) || a == "-include" || a == "-imacros" || a.starts_with("-include") ||
        a.starts_with("-imacros")) {
      i += value;
      continue;
    }
    out.push_back(a);
    if (value) out.push_back(args[++i]);
  }
  // With every -o dropped, the result goes to standard output. -dD keeps the macro definitions in
  // it, and -x c directly before the copy overrides any earlier -x.
  out.insert(out.end(), {"-E", "-dD", "-x", "c", copy});
  return out;
}

}  // namespace hookcc
