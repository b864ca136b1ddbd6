/*
 * Encodes call trees as protobuf fields and streams them, gzip-compressed, to an Output. Fields
 * are collected in buf_; once it holds kFlushAt bytes, and again in Finish, Compress deflates it
 * to the output and clears it. Strings, functions and locations are written on first use, and the
 * maps keep their ids so that later records can refer to them. The constructor writes the value
 * types, AddTrace merges direct recursion and writes the samples, and Finish adds the closing
 * fields and ends the gzip stream. Since all writers share buf_, a string must be added before a
 * submessage is opened, or its bytes would land inside that submessage.
 */
#include "pprof.h"

#include <zlib.h>

#include <protozero/pbf_writer.hpp>

#include "escape.h"
#include "trace_format.h"

namespace hookreport {

namespace {

// Field numbers of perftools.profiles (profile.proto).
namespace profile {
constexpr protozero::pbf_tag_type kSampleType = 1, kSample = 2, kLocation = 4, kFunction = 5,
                                  kStringTable = 6, kDurationNanos = 10, kPeriodType = 11,
                                  kPeriod = 12, kDefaultSampleType = 14;
}
namespace value_type {
constexpr protozero::pbf_tag_type kType = 1, kUnit = 2;
}
namespace sample {
constexpr protozero::pbf_tag_type kLocationId = 1, kValue = 2, kLabel = 3;
}
namespace label {
constexpr protozero::pbf_tag_type kKey = 1, kStr = 2, kNum = 3;
}
namespace location {
constexpr protozero::pbf_tag_type kId = 1, kLine = 4;
}
namespace line {
constexpr protozero::pbf_tag_type kFunctionId = 1;
}
namespace function {
constexpr protozero::pbf_tag_type kId = 1, kName = 2, kSystemName = 3;
}

// Also the size of the output chunk in Compress. The buffer may grow past it, since the size is
// tested between samples and not within one.
constexpr std::size_t kFlushAt = 1 << 16;
constexpr std::int64_t kNanosPerMs = 1000000;

}  // namespace

// open is set once deflateInit2 has succeeded, so the destructor ends only a stream that was
// started.
struct PprofWriter::Zlib {
  z_stream strm{};
  bool open = false;
  ~Zlib() {
    if (open) deflateEnd(&strm);
  }
};

PprofWriter::PprofWriter(Output* out) : out_(out), z_(std::make_unique<Zlib>()) {
  // windowBits 15 + 16: a gzip wrapper, as pprof expects of a .pb.gz.
  if (deflateInit2(&z_->strm, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) ==
      Z_OK) {
    z_->open = true;
  } else {
    error_ = "cannot start the compression";
  }
  String("");  // the string table starts with the empty string
  protozero::pbf_writer w{buf_};
  for (const auto& [type, unit] : {std::pair{"calls", "count"}, {"wall", "nanoseconds"}}) {
    // Both strings are added before vt opens, because String appends top-level fields to the same
    // buffer.
    const std::uint64_t t = String(type), u = String(unit);
    protozero::pbf_writer vt{w, profile::kSampleType};
    vt.add_int64(value_type::kType, static_cast<std::int64_t>(t));
    vt.add_int64(value_type::kUnit, static_cast<std::int64_t>(u));
  }
  thread_key_ = String("thread");
}

// Defined here, where Zlib is a complete type, as unique_ptr needs to delete it.
PprofWriter::~PprofWriter() = default;

std::uint64_t PprofWriter::String(std::string_view s) {
  // The size before the insertion is the new index: "" gets 0, "calls" 1, "count" 2, matching the
  // order in which the table entries are written.
  const auto [it, added] = strings_.try_emplace(std::string(s), strings_.size());
  if (added) {
    protozero::pbf_writer w{buf_};
    w.add_string(profile::kStringTable, s.data(), s.size());
  }
  return it->second;
}

std::uint64_t PprofWriter::Location(const std::string& name) {
  // Ids start at 1: the format reserves 0, and AddTrace uses 0 for an index whose location is not
  // made yet.
  const auto [it, added] = locations_.try_emplace(name, locations_.size() + 1);
  if (added) {
    const std::uint64_t id = it->second;
    const auto text = static_cast<std::int64_t>(String(name));
    protozero::pbf_writer w{buf_};
    {
      protozero::pbf_writer f{w, profile::kFunction};
      f.add_uint64(function::kId, id);
      f.add_int64(function::kName, text);
      f.add_int64(function::kSystemName, text);
    }
    {
      protozero::pbf_writer l{w, profile::kLocation};
      l.add_uint64(location::kId, id);
      protozero::pbf_writer ln{l, location::kLine};
      ln.add_uint64(line::kFunctionId, id);
    }
  }
  return it->second;
}

std::uint64_t PprofWriter::ProcessText(const std::string& process) {
  // 0 is the index of the empty string, which WriteSample takes as no label.
  if (process.empty()) return 0;
  if (!process_key_) process_key_ = String("process");
  std::string text;
  AppendUtf8Text(text, process);
  return String(text);
}

void PprofWriter::AddTrace(const Tree& tree, const NameTable& names, const std::string& process) {
  AddTrace(tree, names, [&](std::uint32_t lane) { return Lane{static_cast<int>(lane), process}; });
}

void PprofWriter::AddTrace(const Tree& tree, const NameTable& names,
                           const std::function<Lane(std::uint32_t lane)>& lane) {
  // The paths with a function's calls of itself made one: a call of f made by f is counted
  // in its caller's path (parents come before their children in the tree).
  Tree paths;
  // Maps a node of the tree to its merged path; entry 0 maps root to root.
  std::vector<std::uint32_t> path_of(tree.size(), 0);
  for (std::uint32_t id = 1; id < tree.size(); ++id) {
    const TreeNode& n = tree.node(id);
    // The parent must itself lie below a thread's root, because a root's index is a lane: function
    // 2 called directly in lane 2 is no recursion.
    const bool by_itself =
        n.parent != 0 && tree.node(n.parent).parent != 0 && tree.node(n.parent).index == n.index;
    // For f calling f calling f, the second and third calls take the first one's path, which ends
    // with 3 calls and their summed self time. What the inner calls made hangs below that same
    // path.
    path_of[id] = by_itself ? path_of[n.parent] : paths.Child(path_of[n.parent], n.index);
    TreeNode& p = paths.node(path_of[id]);
    p.calls += n.calls;
    p.self += n.self;
  }
  path_of = {};
  // The location of each index, made when the index is first met.
  std::vector<std::uint64_t> location_of(trace::kMaxIndex + 1, 0);
  std::vector<std::uint32_t> root(paths.size(), 0);  // the thread's root above each path
  // A thread root's thread number and "process" label text (by the root's id).
  std::unordered_map<std::uint32_t, int> thread_of;
  std::unordered_map<std::uint32_t, std::uint64_t> process_of;
  std::vector<std::uint64_t> stack;
  std::string name;
  for (std::uint32_t id = 1; id < paths.size(); ++id) {
    const TreeNode& n = paths.node(id);
    if (n.parent == 0) {
      root[id] = id;
      const Lane l = lane(n.index);
      thread_of[id] = l.thread;
      process_of[id] = ProcessText(l.process);
      continue;
    }
    root[id] = root[n.parent];
    // A path with calls but no self time still gets a sample, so that its calls are counted.
    if (n.calls == 0 && n.self == 0) continue;
    stack.clear();
    // Climbing from the path towards the thread's root gives the leaf first, and the root itself
    // is left out.
    for (std::uint32_t at = id; at != root[id]; at = paths.node(at).parent) {
      const std::uint16_t index = paths.node(at).index;
      if (!location_of[index]) {
        name.clear();
        AppendUtf8Text(name, names.Display(index));
        // Location looks up by text, so two indexes that display alike share one location.
        location_of[index] = Location(name);
      }
      stack.push_back(location_of[index]);
    }
    WriteSample(stack, n, thread_of[root[id]], process_of[root[id]]);
    MaybeFlush();
  }
}

// One sample, closed before the buffer may be compressed and cleared.
void PprofWriter::WriteSample(const std::vector<std::uint64_t>& stack, const TreeNode& n,
                              int thread, std::uint64_t process_text) {
  protozero::pbf_writer w{buf_};
  protozero::pbf_writer s{w, profile::kSample};
  s.add_packed_uint64(sample::kLocationId, stack.begin(), stack.end());
  const std::int64_t values[] = {static_cast<std::int64_t>(n.calls),
                                 static_cast<std::int64_t>(n.self) * kNanosPerMs};
  s.add_packed_int64(sample::kValue, std::begin(values), std::end(values));
  {
    protozero::pbf_writer l{s, sample::kLabel};
    l.add_int64(label::kKey, static_cast<std::int64_t>(thread_key_));
    l.add_int64(label::kNum, thread);
  }
  if (process_text) {
    protozero::pbf_writer l{s, sample::kLabel};
    l.add_int64(label::kKey, static_cast<std::int64_t>(process_key_));
    l.add_int64(label::kStr, static_cast<std::int64_t>(process_text));
  }
}

void PprofWriter::Finish(std::uint64_t span_ms) {
  const auto wall = static_cast<std::int64_t>(String("wall"));
  const auto ns = static_cast<std::int64_t>(String("nanoseconds"));
  {
    protozero::pbf_writer w{buf_};
    w.add_int64(profile::kDurationNanos, static_cast<std::int64_t>(span_ms) * kNanosPerMs);
    {
      protozero::pbf_writer pt{w, profile::kPeriodType};
      pt.add_int64(value_type::kType, wall);
      pt.add_int64(value_type::kUnit, ns);
    }
    w.add_int64(profile::kPeriod, 1);
    w.add_int64(profile::kDefaultSampleType, wall);
  }
  Compress(true);
}

void PprofWriter::MaybeFlush() {
  if (buf_.size() >= kFlushAt) Compress(false);
}

void PprofWriter::Compress(bool last) {
  // Dropping the fields keeps memory bounded when compression never started; error_ has been set
  // by then.
  if (!z_->open) {
    buf_.clear();
    return;
  }
  z_stream& z = z_->strm;
  z.next_in = reinterpret_cast<Bytef*>(buf_.data());
  z.avail_in = static_cast<uInt>(buf_.size());
  unsigned char chunk[kFlushAt];
  int rc;
  do {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    // Z_BUF_ERROR is no failure here: it comes back when the previous round filled the chunk
    // exactly and nothing was left to do.
    rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) {
      error_ = "cannot compress";
      break;
    }
    out_->Write(std::string_view(reinterpret_cast<const char*>(chunk), sizeof chunk - z.avail_out));
  } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
  buf_.clear();
}

}  // namespace hookreport
