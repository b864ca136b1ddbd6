// The command line: options, files, progress bar and exit status around a Report.
#include <fcntl.h>
#include <getopt.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fd_io.h"
#include "report.h"

namespace hookreport {

namespace {

constexpr char kUsage[] =
    "Usage: hookreport [OPTIONS] [DIR]\n"
    "Read the trace files KALVORN.DBX and KALVORN.NMS in DIR (default .) and report\n"
    "where the time went.\n"
    "\n"
    "Reports (text, on stdout or -o FILE; the flat profile is the default):\n"
    "      --flat             flat profile, one line per function, by self time\n"
    "      --threads          with the flat profile: one table per thread as well\n"
    "      --tree             call tree per thread, merged by call path\n"
    "      --depth N          with --tree: show N levels (1 = the roots only)\n"
    "      --folded           folded stacks (a;b;c self-ms) for flame-graph tools\n"
    "      --dump             every record: offset, +/-, thread, time, index, name\n"
    "      --check            validate only; exit 1 when the trace is damaged\n"
    "Viewer files (any of them, together with a text report or alone):\n"
    "      --chrome FILE      Chrome Trace Event JSON (Perfetto, chrome://tracing)\n"
    "      --speedscope FILE  speedscope JSON, one profile per thread\n"
    "      --svg FILE         interactive SVG flame graph\n"
    "Other options:\n"
    "      --events FILE      the event file (default DIR/KALVORN.DBX)\n"
    "      --names FILE       the name file (default DIR/KALVORN.NMS)\n"
    "  -o, --output FILE      write the text report to FILE\n"
    "      --strict           treat damage in the trace as an error (exit 1)\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "Exit status: 0 success (damage is reported as warnings), 1 damage under --strict or\n"
    "--check, 2 bad usage or an unreadable or unwritable file.\n";

enum Option {
  kFlat = 256,
  kThreads,
  kTree,
  kDepth,
  kFolded,
  kDump,
  kCheck,
  kStrict,
  kChrome,
  kSpeedscope,
  kSvg,
  kEvents,
  kNames,
};

constexpr option kOptions[] = {
    {"flat", no_argument, nullptr, kFlat},
    {"threads", no_argument, nullptr, kThreads},
    {"tree", no_argument, nullptr, kTree},
    {"depth", required_argument, nullptr, kDepth},
    {"folded", no_argument, nullptr, kFolded},
    {"dump", no_argument, nullptr, kDump},
    {"check", no_argument, nullptr, kCheck},
    {"strict", no_argument, nullptr, kStrict},
    {"chrome", required_argument, nullptr, kChrome},
    {"speedscope", required_argument, nullptr, kSpeedscope},
    {"svg", required_argument, nullptr, kSvg},
    {"events", required_argument, nullptr, kEvents},
    {"names", required_argument, nullptr, kNames},
    {"output", required_argument, nullptr, 'o'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

int UsageError(const std::string& what) {
  // One line, like every other error.
  std::fprintf(stderr, "hookreport: %s (try 'hookreport --help')\n", what.c_str());
  return 2;
}

int FileError(const std::string& file, int err) {
  std::fprintf(stderr, "hookreport: %s: %s\n", file.c_str(),
               err == -1 ? "the file shrank while it was being read" : std::strerror(err));
  return 2;
}

// The progress bar, shown on stderr when it is a terminal and the event file is large.
class Progress {
 public:
  Progress(const std::string& file, std::uint64_t size)
      : file_(file), size_(size), on_(size >= kLarge && isatty(STDERR_FILENO)) {}
  ~Progress() { Clear(); }
  void Update(std::uint64_t done) {
    if (!on_ || size_ == 0) return;
    const int pct = static_cast<int>(std::min<std::uint64_t>(100, done * 100 / size_));
    if (pct == shown_) return;
    shown_ = pct;
    char bar[41];
    const int fill = pct * 40 / 100;
    for (int i = 0; i < 40; ++i) bar[i] = i < fill ? '#' : '.';
    bar[40] = 0;
    std::fprintf(stderr, "\rhookreport: %s [%s] %3d%%", file_.c_str(), bar, pct);
    std::fflush(stderr);
    drawn_ = true;
  }
  // Removes the bar so that a message can take its line; the next Update draws it again.
  void Clear() {
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    drawn_ = false;
    shown_ = -1;
  }

 private:
  static constexpr std::uint64_t kLarge = 64u << 20;
  std::string file_;
  std::uint64_t size_;
  bool on_;
  bool drawn_ = false;
  int shown_ = -1;
};

// Error code for a mapped file that was cut short while it was being read.
constexpr int kShrank = -1;

// Where a SIGBUS, raised when a mapped file shrinks under the reader, jumps to.
sigjmp_buf* bus_jump = nullptr;

void OnBus(int) {
  if (bus_jump) siglongjmp(*bus_jump, 1);
  std::signal(SIGBUS, SIG_DFL);
  std::raise(SIGBUS);
}

class InputFile {
 public:
  explicit InputFile(std::string path) : path_(std::move(path)) {}
  ~InputFile() {
    if (fd_ >= 0) close(fd_);
  }
  // 0, or an errno value.
  int Open() {
    fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return errno;
    struct stat st;
    if (fstat(fd_, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (S_ISREG(st.st_mode)) {
      size_ = static_cast<std::uint64_t>(st.st_size);
      posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    return 0;
  }
  // Reads the whole file in large blocks, handing each to `feed`; 0 or an errno value.
  template <class Feed>
  int ReadAll(std::vector<unsigned char>& buf, Feed feed) {
    for (;;) {
      const ssize_t n = fdio::Read(fd_, buf.data(), buf.size());
      if (n < 0) return errno;
      if (n == 0) return 0;
      feed(buf.data(), static_cast<std::size_t>(n));
    }
  }
  // Like ReadAll, but a regular file is mapped in large windows instead of copied, which
  // saves the copy; its pages are the page cache's, not the program's. Bytes appended
  // after the open are read as well.
  template <class Feed>
  int MapAll(std::vector<unsigned char>& buf, Feed feed) {
    if (size_ == 0) return ReadAll(buf, feed);
    constexpr std::uint64_t kWindow = 64u << 20;
    constexpr std::size_t kSlice = 4u << 20;
    struct sigaction sa = {}, old = {};
    sa.sa_handler = OnBus;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &old);
    sigjmp_buf jump;
    // Set inside the jump's reach, so volatile; the feed touches only mapped bytes and
    // trivially destructible state when a SIGBUS can come.
    volatile int err = 0;
    void* volatile map = nullptr;
    volatile std::size_t len = 0;
    if (sigsetjmp(jump, 1) == 0) {
      bus_jump = &jump;
      for (std::uint64_t at = 0; at < size_; at += kWindow) {
        len = static_cast<std::size_t>(std::min(kWindow, size_ - at));
        void* m =
            mmap(nullptr, len, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_, static_cast<off_t>(at));
        if (m == MAP_FAILED) {
          err = errno;
          break;
        }
        map = m;
        // Handed on in slices, so that the progress bar moves within a window.
        const auto* bytes = static_cast<const unsigned char*>(m);
        for (std::size_t done = 0; done < len; done += kSlice) {
          feed(bytes + done, std::min<std::size_t>(kSlice, len - done));
        }
        munmap(m, len);
        map = nullptr;
      }
    } else {
      err = kShrank;
    }
    bus_jump = nullptr;
    if (map) munmap(map, len);
    sigaction(SIGBUS, &old, nullptr);
    if (err) return err;
    if (lseek(fd_, static_cast<off_t>(size_), SEEK_SET) < 0) return errno;
    return ReadAll(buf, feed);
  }
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// The trace's name in the viewer files: the name of the directory that holds the event
// file.
std::string TraceTitle(const std::string& events) {
  const auto slash = events.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : events.substr(0, slash + 1);
  std::string title = dir;
  if (char* real = realpath(dir.c_str(), nullptr)) {
    title = real;
    std::free(real);
  }
  while (title.size() > 1 && title.back() == '/') title.pop_back();
  const auto last = title.rfind('/');
  if (last != std::string::npos && title.size() > 1) title.erase(0, last + 1);
  return title;
}

std::string InDir(const std::string& dir, const char* name) {
  if (dir == ".") return name;
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

int Main(int argc, char** argv) {
  TextReport text = TextReport::kNone;
  bool threads = false, check = false, strict = false;
  int depth = 0;
  std::string events, names, output, chrome, speedscope, svg;
  const auto set_text = [&](TextReport t, const char* option) {
    if (text != TextReport::kNone && text != t) {
      return UsageError(std::string("only one text report at a time (") + option + ")");
    }
    text = t;
    return 0;
  };
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":o:hV", kOptions, nullptr)) != -1) {
    int rc = 0;
    switch (c) {
      case kFlat:
        rc = set_text(TextReport::kFlat, "--flat");
        break;
      case kTree:
        rc = set_text(TextReport::kTree, "--tree");
        break;
      case kFolded:
        rc = set_text(TextReport::kFolded, "--folded");
        break;
      case kDump:
        rc = set_text(TextReport::kDump, "--dump");
        break;
      case kThreads:
        threads = true;
        break;
      case kCheck:
        check = true;
        break;
      case kStrict:
        strict = true;
        break;
      case kDepth: {
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(optarg, &end, 10);
        if (end == optarg || *end != 0 || errno != 0 || v < 1 || v > 1000000000) {
          return UsageError(std::string("--depth: not a positive number: '") + optarg + "'");
        }
        depth = static_cast<int>(v);
        break;
      }
      case kChrome:
        chrome = optarg;
        break;
      case kSpeedscope:
        speedscope = optarg;
        break;
      case kSvg:
        svg = optarg;
        break;
      case kEvents:
        events = optarg;
        break;
      case kNames:
        names = optarg;
        break;
      case 'o':
        output = optarg;
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 2;
      case 'V':
        std::puts("hookreport " HOOK_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 2;
      case ':':
        return UsageError(std::string("option requires an argument: ") + argv[optind - 1]);
      default: {
        const std::string opt =
            optopt ? std::string("-") + static_cast<char>(optopt) : std::string(argv[optind - 1]);
        return UsageError("unknown option: " + opt);
      }
    }
    if (rc) return rc;
  }
  if (argc - optind > 1) return UsageError(std::string("unexpected argument: ") + argv[optind + 1]);
  const std::string dir = optind < argc ? argv[optind] : ".";
  const bool files = !chrome.empty() || !speedscope.empty() || !svg.empty();
  if (check && (text != TextReport::kNone || files || !output.empty())) {
    return UsageError("--check writes no report");
  }
  if (threads && text != TextReport::kNone && text != TextReport::kFlat) {
    return UsageError("--threads goes with the flat profile");
  }
  if (depth && text != TextReport::kTree) return UsageError("--depth goes with --tree");
  if (text == TextReport::kNone && !check && (threads || !output.empty() || !files)) {
    text = TextReport::kFlat;
  }
  if (events.empty()) events = InDir(dir, trace::kEventFileName);
  if (names.empty()) names = InDir(dir, trace::kNameFileName);

  InputFile name_file(names), event_file(events);
  if (int err = event_file.Open()) return FileError(events, err);
  if (int err = name_file.Open()) return FileError(names, err);

  // No report is written over its own input, nor two reports into one file.
  {
    std::vector<NamedFile> targets;
    if (text != TextReport::kNone) targets.push_back({output});
    for (const std::string* f : {&chrome, &speedscope, &svg}) {
      if (!f->empty()) targets.push_back({*f});
    }
    const std::string clash =
        CheckOutputs(targets, {{events, event_file.fd()}, {names, name_file.fd()}});
    if (!clash.empty()) {
      std::fprintf(stderr, "hookreport: %s\n", clash.c_str());
      return 2;
    }
  }
  // Outputs: stdout, or files that appear only once complete.
  std::vector<std::unique_ptr<Output>> outs;
  const auto make_out = [&](const std::string& path) -> Output* {
    outs.push_back(path.empty() ? std::make_unique<Output>(STDOUT_FILENO, "stdout")
                                : std::make_unique<Output>(path));
    return outs.back().get();
  };
  ReportSettings settings;
  settings.text = text;
  settings.threads = threads;
  settings.depth = depth;
  settings.title = TraceTitle(events);
  if (text != TextReport::kNone) settings.text_out = make_out(output);
  if (!chrome.empty()) {
    settings.chrome = make_out(chrome);
    settings.chrome_path = settings.chrome->replaced_path();
  }
  if (!speedscope.empty()) {
    settings.speedscope = make_out(speedscope);
    // Its temporary file lies beside the file it replaces; a stream gets one in $TMPDIR.
    settings.speedscope_path = settings.speedscope->replaced_path();
  }
  if (!svg.empty()) settings.svg = make_out(svg);
  for (const auto& o : outs) {
    if (!o->ok()) {
      std::fprintf(stderr, "hookreport: %s\n", o->error().c_str());
      return 2;
    }
  }

  Progress progress(events, event_file.size());
  Diagnostics diag([&](const std::string& line) {
    progress.Clear();
    std::fprintf(stderr, "%s\n", line.c_str());
  });
  Report report(settings, events, names, &diag);
  // Blocks small enough to stay in the cache between the copy from the kernel and the parse.
  std::vector<unsigned char> buf(256u << 10);
  if (int err = name_file.ReadAll(
          buf, [&](const unsigned char* p, std::size_t n) { report.FeedNames(p, n); })) {
    return FileError(names, err);
  }
  report.FinishNames();
  std::uint64_t done = 0;
  if (int err = event_file.MapAll(buf, [&](const unsigned char* p, std::size_t n) {
        report.FeedEvents(p, n);
        done += n;
        progress.Update(done);
      })) {
    progress.Clear();
    return FileError(events, err);
  }
  progress.Clear();
  report.FinishTrace();
  if (!report.error().empty()) {  // only the viewers' temporary files can fail here
    std::fprintf(stderr, "hookreport: %s\n", report.error().c_str());
    return 2;
  }
  const std::string summary = diag.Summary();
  if (!summary.empty()) std::fprintf(stderr, "%s\n", summary.c_str());
  // Under --strict a damaged trace gets no report: the files are discarded and the reports
  // that are written at the end are not started, so stdout gets no partial table.
  if ((strict || check) && diag.total() > 0) return 1;
  report.WriteReports();
  int status = 0;
  for (const auto& o : outs) {
    if (!o->Commit()) {
      std::fprintf(stderr, "hookreport: %s\n", o->error().c_str());
      status = 2;
    }
  }
  return status;
}

}  // namespace hookreport
