// Reads the locator's shared-memory block the way the outside viewer does,
// in a process of its own, and prints it:
//
//   shared_block_reader KEY
//
// size N / x X / y Y / theta T / bytes HEX (every byte of the segment).
// Exit status 1 when there is no segment of that key.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s KEY\n", argv[0]);
    return 2;
  }
  const key_t key = static_cast<key_t>(std::strtol(argv[1], nullptr, 0));
  const int id = shmget(key, 0, 0);
  shmid_ds status;
  if (id < 0 || shmctl(id, IPC_STAT, &status) != 0) {
    std::fprintf(stderr, "no segment of key %ld\n", static_cast<long>(key));
    return 1;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(shmat(id, nullptr, SHM_RDONLY));
  if (bytes == reinterpret_cast<const std::uint8_t*>(-1)) return 1;
  // Little-endian fields, assembled byte by byte.
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
  };
  std::uint64_t theta_bits = 0;
  for (int i = 7; i >= 0; --i) theta_bits = theta_bits << 8 | bytes[8 + i];
  double theta;
  std::memcpy(&theta, &theta_bits, sizeof theta);
  std::printf("size %zu\nx %d\ny %d\ntheta %.17g\nbytes ", static_cast<std::size_t>(status.shm_segsz),
              static_cast<std::int32_t>(u32(0)), static_cast<std::int32_t>(u32(4)), theta);
  for (std::size_t i = 0; i < status.shm_segsz; ++i) std::printf("%02x", bytes[i]);
  std::printf("\n");
  shmdt(bytes);
  return 0;
}
