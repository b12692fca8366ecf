// A client that floods an in-port: it opens CONNECTIONS connections to PORT,
// writes SAMPLES records of BYTES bytes (RTC::TimedOctetSeq) on each, in
// turns, and ends without disconnecting, as a client that crashes would.
// Its own ORB sends messages of any size, as a peer that ignores the
// project's settings may.
//
//   flood_client NAMING PORT CONNECTIONS SAMPLES BYTES
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Control.h"
#include "MorletDataTypes.hh"
#include "morlet/Orb.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: flood_client NAMING PORT CONNECTIONS SAMPLES BYTES\n");
    return 2;
  }
  const int connections = std::atoi(argv[3]);
  const int samples = std::atoi(argv[4]);
  const auto bytes = static_cast<CORBA::ULong>(std::atol(argv[5]));
  int sent = 0;
  try {
    morlet::OrbSettings settings;
    settings.naming_service = argv[1];
    settings.max_message_size = "1073741824";
    morlet::initOrb(settings);
    morlet::control::Control control(argv[1]);
    std::vector<std::unique_ptr<morlet::control::PortWriter>> writers;
    for (int i = 0; i < connections; ++i)
      writers.push_back(std::make_unique<morlet::control::PortWriter>(control, argv[2]));
    // The record's CDR in this machine's byte order, made in place: a stamp
    // of 0, the count, the bytes.
    std::vector<unsigned char> encoded(12 + static_cast<std::size_t>(bytes));
    std::memcpy(encoded.data() + 8, &bytes, 4);
    for (CORBA::ULong i = 0; i < bytes; ++i) encoded[12 + i] = static_cast<unsigned char>(i);
    for (int n = 0; n < samples; ++n) {
      for (auto& writer : writers) {
        writer->write(encoded, omni::myByteOrder != 0);
        ++sent;
      }
    }
    std::printf("wrote %d samples of %u bytes on %d connections\n", samples * connections, bytes, connections);
    std::fflush(stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "flood_client: %s (after %d samples)\n", e.what(), sent);
    std::fflush(stderr);
    _exit(1);
  }
  // No disconnection, no clean-up: the far end must notice by itself.
  _exit(0);
}
