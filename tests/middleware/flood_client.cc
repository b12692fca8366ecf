// A client that floods an in-port: it opens CONNECTIONS connections to PORT,
// writes SAMPLES records of BYTES bytes (RTC::TimedOctetSeq) on each, in
// turns, and ends without disconnecting, as a client that crashes would.
//
//   flood_client NAMING PORT CONNECTIONS SAMPLES BYTES
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Control.h"
#include "MorletDataTypes.hh"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: flood_client NAMING PORT CONNECTIONS SAMPLES BYTES\n");
    return 2;
  }
  const int connections = std::atoi(argv[3]);
  const int samples = std::atoi(argv[4]);
  const auto bytes = static_cast<CORBA::ULong>(std::atol(argv[5]));
  try {
    morlet::control::Control control(argv[1]);
    std::vector<std::unique_ptr<morlet::control::PortWriter>> writers;
    for (int i = 0; i < connections; ++i)
      writers.push_back(std::make_unique<morlet::control::PortWriter>(control, argv[2]));
    RTC::TimedOctetSeq record;
    record.tm.sec = record.tm.nsec = 0;
    record.data.length(bytes);
    for (CORBA::ULong i = 0; i < bytes; ++i) record.data[i] = static_cast<CORBA::Octet>(i);
    cdrMemoryStream stream(0, false);
    record >>= stream;
    const auto* p = static_cast<const unsigned char*>(stream.bufPtr());
    const std::vector<unsigned char> encoded(p, p + stream.bufSize());
    for (int n = 0; n < samples; ++n) {
      for (auto& writer : writers) writer->write(encoded, omni::myByteOrder != 0);
    }
    std::printf("wrote %d samples of %u bytes on %d connections\n", samples * connections, bytes, connections);
    std::fflush(stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "flood_client: %s\n", e.what());
    return 1;
  }
  // No disconnection, no clean-up: the far end must notice by itself.
  _exit(0);
}
