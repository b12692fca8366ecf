/*
 * Publishes a block and its map pose in a System V shared-memory segment, encoded byte by byte so
 * the layout does not depend on the host's byte order. InitSharedMem must succeed before write has
 * any effect; until then write returns 0. Both work on the attached address and real size, which
 * detach clears.
 */
#include "SharedBlock.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace overhead_locator {

namespace {

void putU32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The bits are copied into an integer first, because a double cannot be shifted.
void putDouble(std::uint8_t* out, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

std::string keyName(int key) { return "shared memory key " + std::to_string(key); }

}  // namespace

SharedBlock::~SharedBlock() {
  // detach resets id_, so the id is kept here; detaching first also keeps our own attachment out
  // of shm_nattch.
  const int id = id_;
  detach();
  shmid_ds status;
  if (id >= 0 && shmctl(id, IPC_STAT, &status) == 0 && status.shm_nattch == 0) shmctl(id, IPC_RMID, nullptr);
}

bool SharedBlock::InitSharedMem(int key, std::size_t size, std::string* message) {
  detach();
  // Readable by every local user (the viewer), writable by this one only:
  // nobody else can slip data into what the viewer shows.
  const int id = shmget(static_cast<key_t>(key), size, IPC_CREAT | 0644);
  if (id < 0) {
    // Saved at once, since the calls below may overwrite errno.
    const int error = errno;
    if (error == EINVAL) {
      // A segment of the key exists and is smaller than asked for.
      const int existing = shmget(static_cast<key_t>(key), 0, 0);
      shmid_ds status;
      if (existing >= 0 && shmctl(existing, IPC_STAT, &status) == 0) {
        if (message) {
          *message = keyName(key) + ": a segment of " + std::to_string(status.shm_segsz) + " bytes exists where " +
                     std::to_string(size) + " are wanted (left by another program or an older run?); not used";
        }
        return false;
      }
    }
    if (message) *message = keyName(key) + ": shmget failed: " + std::strerror(error);
    return false;
  }
  shmid_ds status;
  if (shmctl(id, IPC_STAT, &status) != 0) {
    const int error = errno;
    if (message) *message = keyName(key) + ": shmctl failed: " + std::strerror(error);
    return false;
  }
  // shmget accepts an existing segment larger than asked for, so that case is caught here, before
  // anything is attached or written.
  if (status.shm_segsz != size) {
    if (message) {
      *message = keyName(key) + ": a segment of " + std::to_string(status.shm_segsz) + " bytes exists where " +
                 std::to_string(size) + " are wanted (left by another program or an older run?); not used";
    }
    return false;
  }
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    const int error = errno;
    if (message) *message = keyName(key) + ": shmat failed: " + std::strerror(error);
    return false;
  }
  // The members are set only after every call has succeeded, so a failure leaves the object
  // detached.
  address_ = static_cast<std::uint8_t*>(address);
  size_ = status.shm_segsz;
  id_ = id;
  std::memset(address_, 0, size_);
  return true;
}

std::size_t SharedBlock::write(const std::uint8_t* block, std::size_t bytes, std::uint32_t x, std::uint32_t y,
                               double theta) {
  // The size test also keeps the subtraction below from wrapping around.
  if (!address_ || size_ < kSharedOffsetBlock) return 0;
  // With 8212 bytes there is room for 8192: a 91 x 91 block (8281 bytes) loses its last 89.
  const std::size_t written = std::min(bytes, size_ - kSharedOffsetBlock);
  if (written > 0) std::memcpy(address_ + kSharedOffsetBlock, block, written);
  putDouble(address_ + kSharedOffsetTheta, theta);
  putU32(address_ + kSharedOffsetX, x);
  putU32(address_ + kSharedOffsetY, y);
  return written;
}

void SharedBlock::detach() {
  if (address_) shmdt(address_);
  address_ = nullptr;
  size_ = 0;
  id_ = -1;
}

}  // namespace overhead_locator
