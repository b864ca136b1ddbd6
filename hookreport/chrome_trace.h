// --chrome: the Chrome Trace Event format (a JSON object with "traceEvents"), written while
// the trace is read: a "B" event at every entry and an "E" event at every exit, "ts" in
// microseconds from the first record (TraceReader::kOrigin), "pid" 1, "tid" the thread's number,
// and one "M" thread_name event per thread at the end. Memory does not grow with the trace.
#ifndef HOOKREPORT_CHROME_TRACE_H_
#define HOOKREPORT_CHROME_TRACE_H_

#include "consumer.h"
#include "json_names.h"
#include "output.h"
#include "trace_reader.h"

namespace hookreport {

class ChromeTrace : public Consumer {
 public:
  // out and names must outlive the sink; out is committed by the caller.
  ChromeTrace(Output* out, const NameTable* names);
  void OnEnter(int thread, const Frame& frame) override;
  void OnExit(int thread, const Frame& frame, std::uint64_t end, bool outermost) override;
  void OnFinish(const TraceReader& reader) override;

 private:
  void Event(char phase, int thread, unsigned index, std::uint64_t time);

  Output* out_;
  JsonNames names_;
  bool first_ = true;
};

}  // namespace hookreport

#endif  // HOOKREPORT_CHROME_TRACE_H_
