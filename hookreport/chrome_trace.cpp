#include "chrome_trace.h"

#include <string>

namespace hookreport {

ChromeTrace::ChromeTrace(Output* out, const NameTable* names) : out_(out), names_(names) {
  out_->Write("{\"displayTimeUnit\":\"ms\",\"traceEvents\":[");
}

void ChromeTrace::Event(char phase, const ThreadState& thread, unsigned index, std::uint64_t time) {
  out_->Write(first_ ? "\n{\"name\":" : ",\n{\"name\":");
  first_ = false;
  out_->Write(names_.Get(index));
  out_->Write(phase == 'B' ? ",\"ph\":\"B\",\"ts\":" : ",\"ph\":\"E\",\"ts\":");
  out_->WriteUnsigned(time * 1000);
  out_->Write(",\"pid\":1,\"tid\":");
  out_->WriteUnsigned(static_cast<unsigned>(thread.thread));
  out_->Write('}');
}

void ChromeTrace::OnEnter(ThreadState& thread, Frame& frame) {
  Event('B', thread, frame.index, frame.start);
}

void ChromeTrace::OnExit(ThreadState& thread, const Frame& frame, std::uint64_t time, bool) {
  Event('E', thread, frame.index, time);
}

void ChromeTrace::OnFinish(const TraceReader& reader) {
  for (const ThreadState* t : reader.Threads()) {
    const std::string tid = std::to_string(t->thread);
    out_->Write(first_ ? "\n" : ",\n");
    first_ = false;
    out_->Write("{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":" + tid +
                ",\"args\":{\"name\":\"thread " + tid + "\"}}");
  }
  out_->Write("\n]}\n");
}

}  // namespace hookreport
