/*
 * Hands out blocks of a System V segment on the writer's side, and on the reader's side maps that
 * segment read-only and finds a block in it. The writer keeps its free and taken ranges in maps of
 * its own, outside the segment, so the two sides share only the check number, the stamps and the
 * samples' bytes. A reader goes from id and check number to the process's one mapping, then from
 * offset and head size to the stamp line and body.
 */
#include "SharedArena.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "quarn/stringutil.h"

namespace morlet {

namespace {

constexpr std::size_t kAlign = 64;
static_assert(SharedArena::kStampRoom % kAlign == 0 && SharedArena::kStampRoom >= sizeof(std::uint64_t));

// Rounds up to a multiple of kAlign: 1 gives 64, 64 stays 64, 65 gives 128.
std::size_t roundUp(std::size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

std::uint64_t randomNumber() {
  std::random_device device;
  std::uint64_t value = 0;
  while (value == 0) value = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  return value;
}

// A bijection of 64-bit numbers that scatters consecutive ones (the
// finaliser of splitmix64): stamps look like no pattern that a sample's
// bytes would hold.
std::uint64_t scatter(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Orders every store before it, streaming stores included, before every
// store after it.
inline void storeFence() {
#if defined(__SSE2__)
  // Streaming stores are weakly ordered, so without this fence a sample's bytes could become
  // visible before the stamp stored ahead of them.
  _mm_sfence();
#else
  std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

// Who has attached which segments in this process.
std::mutex g_segments_mutex;
std::map<int, std::weak_ptr<const SharedSegment>>& segments() {
  // The map is never destroyed, so an attach during static destruction still finds it. Its weak
  // pointers keep no segment attached.
  static auto* map = new std::map<int, std::weak_ptr<const SharedSegment>>;
  return *map;
}
std::atomic<std::size_t> g_attached{0};

}  // namespace

std::shared_ptr<SharedArena> SharedArena::create(std::size_t bytes, std::size_t blocks, std::string* message) {
  // For 1000 bytes in 4 blocks: 64 + 1024 + 4 * 64 = 1344.
  const std::size_t size = kHeader + roundUp(bytes) + blocks * kStampRoom;
  const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | IPC_EXCL | 0600);
  if (id < 0) {
    if (message) *message = quarn::sprintf("no shared memory of %zu bytes: %s", size, std::strerror(errno));
    return nullptr;
  }
  void* base = shmat(id, nullptr, 0);
  // errno is kept now because the shmctl below may change it. That call comes before the error
  // return so that a segment that could not be attached is removed too.
  const int attach_error = base == reinterpret_cast<void*>(-1) ? errno : 0;
  // Gone from the system's list at once: freed when the last process that
  // has it attached lets go or ends. Linux lets readers attach it still.
  shmctl(id, IPC_RMID, nullptr);
  if (attach_error != 0) {
    if (message) *message = quarn::sprintf("cannot attach shared memory: %s", std::strerror(attach_error));
    return nullptr;
  }
  const std::uint64_t check = randomNumber();
  std::memcpy(base, &check, sizeof check);
  return std::shared_ptr<SharedArena>(
      new SharedArena(id, static_cast<unsigned char*>(base), size, check, randomNumber()));
}

SharedArena::SharedArena(int id, unsigned char* base, std::size_t size, std::uint64_t check, std::uint64_t key)
    : id_(id), base_(base), size_(size), check_(check), key_(key) {
  // One free range covers all past the header. Its offset and size are multiples of 64, as is
  // every block's need, so splitting and merging keep all blocks aligned.
  free_[kHeader] = size_ - kHeader;
}

SharedArena::~SharedArena() { shmdt(base_); }

void SharedArena::setStamp(std::size_t block, std::uint64_t stamp) {
  __atomic_store_n(reinterpret_cast<std::uint64_t*>(base_ + block), stamp, __ATOMIC_RELEASE);
  storeFence();
}

std::uint64_t SharedArena::loadStamp(const unsigned char* line) {
  // An acquire load holds back only what follows it; the fence also keeps a reader's earlier
  // loads, those of the copy, from slipping past the second look at the stamp.
  std::atomic_thread_fence(std::memory_order_acquire);
  return __atomic_load_n(reinterpret_cast<const std::uint64_t*>(line), __ATOMIC_ACQUIRE);
}

unsigned char* SharedArena::allocate(std::size_t bytes, std::uint64_t* stamp) {
  // A sample of 100 bytes needs 64 + 128 = 192; an empty one still gets 64 bytes after its stamp
  // line.
  const std::size_t need = kStampRoom + roundUp(bytes == 0 ? 1 : bytes);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    // First fit from the lowest offset; the block takes the front of the range and the rest stays
    // free.
    if (it->second < need) continue;
    const std::size_t offset = it->first;
    const std::size_t left = it->second - need;
    free_.erase(it);
    if (left > 0) free_[offset + need] = left;
    taken_[offset] = need;
    used_ += need;
    // Never 0, never one given before: the scattering is a bijection of the
    // count, which would take centuries to wrap.
    std::uint64_t next = 0;
    while (next == 0) next = scatter(key_ + ++stamps_);
    setStamp(offset, next);
    *stamp = next;
    return base_ + offset + kStampRoom;
  }
  return nullptr;
}

void SharedArena::release(unsigned char* sample) {
  std::lock_guard<std::mutex> lock(mutex_);
  // taken_ is keyed by the block's start, kStampRoom before the sample. A pointer that matches no
  // block given out is ignored.
  auto taken = taken_.find(static_cast<std::size_t>(sample - base_) - kStampRoom);
  if (taken == taken_.end()) return;
  std::size_t offset = taken->first, bytes = taken->second;
  // No reader takes the block's bytes as its sample's from now on, before
  // any of them can be written again.
  setStamp(offset, 0);
  taken_.erase(taken);
  used_ -= bytes;
  // Merging with the free range after the block, then with the one before, keeps free ranges from
  // touching; otherwise allocate could refuse a sample that fits only across two of them. With 128
  // bytes free at 64 and 192 at 320, releasing 128 at 192 leaves a single range of 448 at 64.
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

std::shared_ptr<const SharedSegment> SharedSegment::attach(int id, std::uint64_t check, std::string* message) {
  if (check == 0) {
    *message = quarn::sprintf("the check number 0 names no writer's shared memory (segment %d)", id);
    return nullptr;
  }
  // Held from the lookup to the insertion, so that two connections asking for the same segment at
  // once end up with one mapping.
  std::lock_guard<std::mutex> lock(g_segments_mutex);
  auto& map = segments();
  auto known = map.find(id);
  if (known != map.end()) {
    // A live entry with another check number means the id now names a different segment: it is
    // replaced below, while its holders keep their mapping.
    if (auto segment = known->second.lock()) {
      if (segment->check() == check) return segment;
    }
  }
  shmid_ds state{};
  if (shmctl(id, IPC_STAT, &state) != 0) {
    *message = quarn::sprintf("shared memory %d cannot be read: %s", id, std::strerror(errno));
    return nullptr;
  }
  const uid_t me = geteuid();
  // The mask leaves out the mode bits above the permissions, where Linux flags a segment marked
  // for removal, as the writer's is. The size test makes sure that the check number can be read.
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
    // Detached by hand, since no SharedSegment owns the mapping yet.
    shmdt(base);
    *message = quarn::sprintf("shared memory %d is another than the writer's", id);
    return nullptr;
  }
  ++g_attached;
  std::shared_ptr<const SharedSegment> segment(
      new SharedSegment(id, static_cast<const unsigned char*>(base), state.shm_segsz, check));
  // Entries of segments let go of go as others come.
  for (auto it = map.begin(); it != map.end();) it = it->second.expired() ? map.erase(it) : std::next(it);
  map[id] = segment;
  return segment;
}

std::size_t SharedSegment::attachedCount() { return g_attached; }

SharedSegment::~SharedSegment() {
  shmdt(base_);
  --g_attached;
}

SharedReader::Block SharedReader::block(int id, std::uint64_t check, std::uint64_t offset, std::uint64_t size,
                                        std::size_t head_size, bool* outside, std::string* message) {
  *outside = false;
  Block found;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (current_ && current_->id() == id && current_->check() == check) found.segment = current_;
  }
  if (!found.segment) {
    found.segment = SharedSegment::attach(id, check, message);
    if (!found.segment) return Block{};
    std::lock_guard<std::mutex> lock(mutex_);
    // A Block handed out earlier holds its own pointer, so the segment replaced here stays
    // attached until that reader is done.
    current_ = found.segment;
  }
  const SharedSegment& segment = *found.segment;
  // The block's stamp line, then the head, then the body; the line lies
  // past the segment's header, on a multiple of 8 bytes.
  const std::uint64_t before = SharedArena::kStampRoom + head_size;
  // The order of the tests keeps the unsigned subtractions from wrapping, and size is compared
  // with what is left because offset + size could overflow. With a head of 24 bytes, before is 88
  // and the lowest offset accepted is 152. The multiple of 8 is what the atomic load of the stamp
  // needs.
  if (offset < SharedArena::kHeader + before || (offset - before) % 8 != 0 || offset > segment.size() ||
      size > segment.size() - offset) {
    *outside = true;
    *message = quarn::sprintf(
        "%llu bytes at %llu, after a block's stamp line and a head of %zu bytes, lie outside "
        "shared memory %d of %zu bytes",
        static_cast<unsigned long long>(size), static_cast<unsigned long long>(offset), head_size, id, segment.size());
    return Block{};
  }
  found.stamp_line = segment.base() + (offset - before);
  found.body = segment.base() + offset;
  return found;
}

}  // namespace morlet
