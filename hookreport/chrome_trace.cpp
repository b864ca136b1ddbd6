#include "chrome_trace.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace hookreport {

ChromeTrace::ChromeTrace(Output* out, const NameTable* names) : out_(out), names_(names) {
  out_->Write("{\"displayTimeUnit\":\"ms\",\"traceEvents\":[");
}

void ChromeTrace::Event(char phase, int thread, unsigned index, std::uint64_t time) {
  // Formatted straight into the output's buffer: this runs twice per call in the trace.
  std::string& b = out_->buffer();
  b += first_ ? "\n{\"name\":" : ",\n{\"name\":";
  first_ = false;
  b += names_.Get(index);
  b += phase == 'B' ? ",\"ph\":\"B\",\"ts\":" : ",\"ph\":\"E\",\"ts\":";
  char num[24];
  auto r = std::to_chars(num, num + sizeof num,
                         static_cast<std::int64_t>(time - TraceReader::kOrigin) * 1000);
  b.append(num, r.ptr);
  b += ",\"pid\":1,\"tid\":";
  r = std::to_chars(num, num + sizeof num, thread);
  b.append(num, r.ptr);
  b += '}';
  out_->MaybeFlush();
}

void ChromeTrace::OnEnter(int thread, const Frame& frame) {
  Event('B', thread, frame.index, frame.start);
}

void ChromeTrace::OnExit(int thread, const Frame& frame, std::uint64_t end, bool) {
  Event('E', thread, frame.index, end);
}

void ChromeTrace::OnFinish(const TraceReader& reader) {
  for (const ThreadTimes& t : reader.Threads()) {
    const std::string tid = std::to_string(t.thread);
    out_->Write(first_ ? "\n" : ",\n");
    first_ = false;
    out_->Write("{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":" + tid +
                ",\"args\":{\"name\":\"thread " + tid + "\"}}");
  }
  out_->Write("\n]}\n");
}

}  // namespace hookreport
