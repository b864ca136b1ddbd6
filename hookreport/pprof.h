// --pprof: the profile as a gzip-compressed perftools.profiles.Profile message, the file the
// pprof tool and the profiling services that collect profiles read.
//
// One sample per call path of each thread (a node of the call tree, see call_tree.h), its
// locations leaf first, with two values: the path's calls ("calls"/"count") and its self
// time ("wall"/"nanoseconds", the trace's milliseconds times 10^6). A sample's leaf
// therefore carries the function's self time and calls as the flat profile counts them, and
// every path through a function adds up to the function's total time with recursion counted
// once, as pprof adds a stack's values once per function. A function's calls of itself
// (direct recursion) are one frame in the stack, their figures added into it: pprof counts
// a function once per stack and shows no edge from a function to itself, so every figure it
// shows stays the same, while a recursion 20,000 calls deep no longer makes 20,000 samples
// of up to 20,000 locations (which took the pprof tool 7 GB to read). Recursion through
// other functions is kept as it is. One function and one location per name; each sample carries the
// numeric label "thread" and, when a run reads several traces, the string label "process". Nothing
// is sampled: period_type is wall/nanoseconds, period 1.
//
// One trace (Report::WriteReports): AddTrace(tree, names, ""), then Finish(its span). Several
// traces into one file: one writer, AddTrace once per trace with the trace's label (its
// process id or directory name), then Finish(the span of them all); the functions of all
// traces share one function table by name.
//
// The message is written as it is made: every top-level field is encoded into a small
// buffer, compressed and handed to the output, so memory grows with the number of distinct
// names only (the call tree itself belongs to the caller). Not thread-safe.
#ifndef HOOKREPORT_PPROF_H_
#define HOOKREPORT_PPROF_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "call_tree.h"
#include "output.h"
#include "trace_reader.h"

namespace hookreport {

class PprofWriter {
 public:
  // out must outlive the writer; it is committed by the caller, after Finish().
  explicit PprofWriter(Output* out);
  ~PprofWriter();
  PprofWriter(const PprofWriter&) = delete;
  PprofWriter& operator=(const PprofWriter&) = delete;

  // The samples of one trace's call tree (CallTree::tree(): the root's children are the
  // threads' roots). `process` labels them ("process"); empty for none, as when only one
  // trace is read. Called once per trace, in the order the traces were read.
  void AddTrace(const Tree& tree, const NameTable& names, const std::string& process);
  // The same for a tree whose threads' roots are lanes of several traces (see Timeline):
  // `lane` gives each root's thread number and "process" label (empty for none).
  struct Lane {
    int thread = 0;
    std::string process;
  };
  void AddTrace(const Tree& tree, const NameTable& names,
                const std::function<Lane(std::uint32_t lane)>& lane);
  // Ends the message: `span_ms` is the wall time all traces span. Then error() tells
  // whether the file is whole.
  void Finish(std::uint64_t span_ms);

  // "what went wrong" with the compression, empty when nothing did (the output's own
  // errors are the output's).
  const std::string& error() const { return error_; }

 private:
  // The string's index in the string table, appended to the table when new.
  std::uint64_t String(std::string_view s);
  // The location (and function) id of a name, both written when the name is new.
  std::uint64_t Location(const std::string& name);
  void WriteSample(const std::vector<std::uint64_t>& stack, const TreeNode& n, int thread,
                   std::uint64_t process_text);
  void MaybeFlush();
  void Compress(bool last);

  Output* out_;
  struct Zlib;
  std::unique_ptr<Zlib> z_;
  std::string buf_;  // encoded fields not yet compressed
  std::unordered_map<std::string, std::uint64_t> strings_;
  std::unordered_map<std::string, std::uint64_t> locations_;  // name -> location id
  // The string-table index of a "process" label's text (the key's, when first used).
  std::uint64_t ProcessText(const std::string& process);
  std::uint64_t thread_key_ = 0, process_key_ = 0;
  std::string error_;
};

}  // namespace hookreport

#endif  // HOOKREPORT_PPROF_H_
