#include "SharedArena.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "quarn/stringutil.h"

namespace morlet {

namespace {

constexpr std::size_t kAlign = 64;

std::size_t roundUp(std::size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

std::uint64_t randomCheck() {
  std::random_device device;
  std::uint64_t value = 0;
  while (value == 0) value = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  return value;
}

}  // namespace

std::shared_ptr<SharedArena> SharedArena::create(std::size_t bytes, std::string* message) {
  const std::size_t size = kHeader + roundUp(bytes);
  const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | IPC_EXCL | 0600);
  if (id < 0) {
    if (message) *message = quarn::sprintf("no shared memory of %zu bytes: %s", size, std::strerror(errno));
    return nullptr;
  }
  void* base = shmat(id, nullptr, 0);
  const int attach_error = base == reinterpret_cast<void*>(-1) ? errno : 0;
  // Gone from the system's list at once: freed when the last process that
  // has it attached lets go or ends. Linux lets readers attach it still.
  shmctl(id, IPC_RMID, nullptr);
  if (attach_error != 0) {
    if (message) *message = quarn::sprintf("cannot attach shared memory: %s", std::strerror(attach_error));
    return nullptr;
  }
  const std::uint64_t check = randomCheck();
  std::memcpy(base, &check, sizeof check);
  return std::shared_ptr<SharedArena>(new SharedArena(id, static_cast<unsigned char*>(base), size, check));
}

SharedArena::SharedArena(int id, unsigned char* base, std::size_t size, std::uint64_t check)
    : id_(id), base_(base), size_(size), check_(check) {
  free_[kHeader] = size_ - kHeader;
}

SharedArena::~SharedArena() { shmdt(base_); }

unsigned char* SharedArena::allocate(std::size_t bytes) {
  const std::size_t need = roundUp(bytes == 0 ? 1 : bytes);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->second < need) continue;
    const std::size_t offset = it->first;
    const std::size_t left = it->second - need;
    free_.erase(it);
    if (left > 0) free_[offset + need] = left;
    taken_[offset] = need;
    used_ += need;
    return base_ + offset;
  }
  return nullptr;
}

void SharedArena::release(unsigned char* block) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto taken = taken_.find(static_cast<std::size_t>(block - base_));
  if (taken == taken_.end()) return;
  std::size_t offset = taken->first, bytes = taken->second;
  taken_.erase(taken);
  used_ -= bytes;
  auto next = free_.lower_bound(offset);
  if (next != free_.end() && next->first == offset + bytes) {
    bytes += next->second;
    next = free_.erase(next);
  }
  if (next != free_.begin()) {
    auto before = std::prev(next);
    if (before->first + before->second == offset) {
      before->second += bytes;
      return;
    }
  }
  free_[offset] = bytes;
}

std::size_t SharedArena::used() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return used_;
}

SharedReader::~SharedReader() {
  for (const auto& entry : attached_) shmdt(entry.second.base);
}

const unsigned char* SharedReader::bytes(int id, std::uint64_t check, std::uint64_t offset, std::uint64_t size,
                                         bool* outside, std::string* message) {
  *outside = false;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = attached_.find(id);
  if (it == attached_.end() || it->second.check != check) {
    if (it != attached_.end()) {
      shmdt(it->second.base);
      attached_.erase(it);
    }
    shmid_ds state{};
    if (shmctl(id, IPC_STAT, &state) != 0) {
      *message = quarn::sprintf("shared memory %d cannot be read: %s", id, std::strerror(errno));
      return nullptr;
    }
    const uid_t me = geteuid();
    if (state.shm_perm.uid != me || state.shm_perm.cuid != me || (state.shm_perm.mode & 0777) != 0600 ||
        state.shm_segsz < SharedArena::kHeader) {
      *message = quarn::sprintf("shared memory %d is not a writer's of this user", id);
      return nullptr;
    }
    void* base = shmat(id, nullptr, SHM_RDONLY);
    if (base == reinterpret_cast<void*>(-1)) {
      *message = quarn::sprintf("shared memory %d cannot be attached: %s", id, std::strerror(errno));
      return nullptr;
    }
    std::uint64_t found = 0;
    std::memcpy(&found, base, sizeof found);
    if (found != check) {
      shmdt(base);
      *message = quarn::sprintf("shared memory %d is another than the writer's", id);
      return nullptr;
    }
    while (attached_.size() >= kKept) {
      shmdt(attached_.begin()->second.base);
      attached_.erase(attached_.begin());
    }
    it = attached_.emplace(id, Attached{static_cast<const unsigned char*>(base), state.shm_segsz, check}).first;
  }
  const Attached& segment = it->second;
  if (offset < SharedArena::kHeader || offset > segment.size || size > segment.size - offset) {
    *outside = true;
    *message = quarn::sprintf("%llu bytes at %llu lie outside shared memory %d of %zu bytes",
                              static_cast<unsigned long long>(size), static_cast<unsigned long long>(offset), id,
                              segment.size);
    return nullptr;
  }
  return segment.base + offset;
}

}  // namespace morlet
