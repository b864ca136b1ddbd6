// Consumers and record sinks, right and wrong, for the test that the contracts of the
// reader and the pairing stage are checked by the compiler (contracts_test.cmake). Built
// once as it stands, which must compile, and once with each WRONG_* macro, which must fail
// with the name of the contract the wrong one breaks.
#include <cstdint>

#include "diagnostics.h"
#include "pairing.h"
#include "trace_reader.h"

namespace hookreport {

// A consumer the pairing stage can drive: every member a PairingConsumer needs.
struct Consumer_ {
#if defined(WRONG_RECORDS_WITHOUT_ON_RECORD)
  static constexpr bool kRecords = true;  // but no OnRecord
#else
  static constexpr bool kRecords = false;
#endif
  static constexpr bool kFilters = false;
  using Handle = std::uint64_t*;
#if !defined(WRONG_NO_HOT)
  using Hot = Handle;  // what the loop keeps for Enter and Exit
#endif
  Handle hot() {
    return &calls;
  }
  void OnPair(std::uint32_t, int, std::uint16_t) {}
  void OnFinish(const Timeline&) {}
  template <class F>
  static void Enter(Handle, int, const F&) {}
#if defined(WRONG_EXIT_WITHOUT_END)
  template <class F>
  static void Exit(Handle h, int, const F&) {  // the end time and `outermost` missing
    ++*h;
  }
#elif !defined(WRONG_NO_EXIT)
  template <class F>
  static void Exit(Handle h, int, const F&, std::uint64_t, bool) {
    ++*h;
  }
#endif
  std::uint64_t calls = 0;
};

// A sink the reader can feed, other than the pairing stage.
struct Sink {
  static constexpr bool kRecords = false;
  struct Cursor {
    std::uint64_t n;
  };
  Cursor Begin() { return {records}; }
  void End(const Cursor& c) { records = c.n; }
  Cursor Thread(Cursor c, int) { return c; }
  void Enter(Cursor& c, std::uint16_t, std::uint64_t, std::uint64_t) { ++c.n; }
#if !defined(WRONG_SINK_NO_EXIT)
  void Exit(Cursor& c, std::uint16_t, std::uint64_t, std::uint64_t) {
    ++c.n;
  }
#endif
  std::uint64_t records = 0;
};

std::uint64_t Drive(const unsigned char* data, std::size_t n) {
  Diagnostics diag(nullptr);
  NameTable names("names", &diag);
  TraceReader reader("events", &diag);
  Consumer_ consumer;
  Pairing<Consumer_> pairing("events", &names, &diag, &consumer);
  reader.Feed(data, n, pairing);
  Sink sink;
  TraceReader other("events", &diag);
  other.Feed(data, n, sink);
  return consumer.calls + sink.records;
}

}  // namespace hookreport
