// Inflating a gzip stream whole, for the tests and the fuzz target that read back what the
// pprof writer compressed. Each decides what counts as a fault.
#ifndef HOOK_HOOKREPORT_GUNZIP_FIXTURE_H_
#define HOOK_HOOKREPORT_GUNZIP_FIXTURE_H_

#include <zlib.h>

#include <cstddef>
#include <string>

namespace hookreport {

struct Inflated {
  std::string bytes;     // what the stream gave, up to where inflating stopped
  bool started = false;  // zlib took the stream's header
  bool whole = false;    // the stream ended where a stream ends
  std::size_t left = 0;  // bytes of the input after that end
};

inline Inflated InflateGzip(const std::string& gz) {
  Inflated in;
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return in;
  in.started = true;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  char chunk[1 << 14];
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    in.bytes.append(chunk, sizeof chunk - z.avail_out);
  } while (rc == Z_OK);
  in.whole = rc == Z_STREAM_END;
  in.left = z.avail_in;
  inflateEnd(&z);
  return in;
}

}  // namespace hookreport

#endif  // HOOK_HOOKREPORT_GUNZIP_FIXTURE_H_
