// The out-ports' shared memory: blocks given out and back, their stamps,
// what a reader takes as a writer's segment and what it refuses, that a
// process maps a segment once, and that the segment leaves the system with
// the last process that has it.
#include "SharedArena.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

using morlet::SharedArena;
using morlet::SharedReader;
using morlet::SharedSegment;

bool segmentExists(int id) {
  shmid_ds state{};
  return shmctl(id, IPC_STAT, &state) == 0;
}

// The stamp in the line before a sample of the arena.
std::uint64_t stampBefore(const unsigned char* sample) {
  return SharedArena::loadStamp(sample - SharedArena::kStampRoom);
}

TEST(SharedArena, blocks_do_not_overlap_and_ranges_given_back_join_again) {
  std::string why;
  auto arena = SharedArena::create(1 << 20, 3, &why);
  ASSERT_TRUE(arena) << why;
  std::vector<unsigned char*> blocks;
  for (int i = 0; i < 3; ++i) {
    std::uint64_t stamp = 0;
    unsigned char* block = arena->allocate(300000, &stamp);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ((block - arena->base()) % 64, 0);
    EXPECT_GE(static_cast<std::size_t>(block - arena->base()), SharedArena::kHeader + SharedArena::kStampRoom);
    EXPECT_LE(static_cast<std::size_t>(block - arena->base()) + 300000, arena->size());
    std::memset(block, i + 1, 300000);
    blocks.push_back(block);
  }
  // Each block kept its own bytes: none overlaps another.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::all_of(blocks[i], blocks[i] + 300000, [i](unsigned char b) { return b == i + 1; })) << i;
  }
  std::uint64_t stamp = 0;
  EXPECT_EQ(arena->allocate(300000, &stamp), nullptr) << "no room is left for a fourth";
  arena->release(blocks[1]);
  arena->release(blocks[0]);
  unsigned char* joined = arena->allocate(600000, &stamp);
  EXPECT_EQ(joined, blocks[0]) << "the first two ranges given back make one";
  arena->release(joined);
  arena->release(blocks[2]);
  EXPECT_EQ(arena->used(), 0u);
  EXPECT_NE(arena->allocate((1 << 20) + 64, &stamp), nullptr) << "the whole arena is one range again";
}

// Every block given out has a stamp of its own, never 0, at its start; a
// block given back has 0 there before its range is given out again.
TEST(SharedArena, each_block_has_a_stamp_of_its_own_that_goes_when_the_block_is_given_back) {
  std::string why;
  auto arena = SharedArena::create(1 << 16, 64, &why);
  ASSERT_TRUE(arena) << why;
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    std::uint64_t stamp = 0;
    unsigned char* block = arena->allocate(1000 + (i % 7) * 300, &stamp);
    ASSERT_NE(block, nullptr) << i;
    EXPECT_NE(stamp, 0u);
    EXPECT_EQ(stampBefore(block), stamp);
    EXPECT_TRUE(seen.insert(stamp).second) << "stamp " << stamp << " given twice";
    arena->release(block);
    EXPECT_EQ(stampBefore(block), 0u) << "a block given back keeps its stamp";
  }
  // Two arenas give different stamps.
  auto other = SharedArena::create(1 << 16, 64, &why);
  ASSERT_TRUE(other) << why;
  std::uint64_t a = 0, b = 0;
  ASSERT_NE(arena->allocate(100, &a), nullptr);
  ASSERT_NE(other->allocate(100, &b), nullptr);
  EXPECT_NE(a, b);
  EXPECT_NE(arena->check(), 0u);
}

TEST(SharedArena, a_reader_reads_the_writers_bytes_and_refuses_what_is_not_the_writers) {
  std::string why;
  auto arena = SharedArena::create(1 << 16, 16, &why);
  ASSERT_TRUE(arena) << why;
  std::uint64_t stamp = 0;
  unsigned char* block = arena->allocate(1012, &stamp);
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 1012; ++i) block[i] = static_cast<unsigned char>(i * 3);
  // The body after a head of 12 bytes.
  const std::uint64_t offset = static_cast<std::uint64_t>(block - arena->base()) + 12;

  SharedReader reader;
  bool outside = true;
  SharedReader::Block read = reader.block(arena->id(), arena->check(), offset, 1000, 12, &outside, &why);
  ASSERT_NE(read.body, nullptr) << why;
  EXPECT_FALSE(outside);
  EXPECT_EQ(std::memcmp(read.body, block + 12, 1000), 0);
  EXPECT_EQ(SharedArena::loadStamp(read.stamp_line), stamp);
  read = SharedReader::Block{};

  // A segment of this user that others may read, with the right number at
  // its start: not a writer's.
  const int open_id = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0644);
  ASSERT_GE(open_id, 0);
  void* open_base = shmat(open_id, nullptr, 0);
  shmctl(open_id, IPC_RMID, nullptr);
  ASSERT_NE(open_base, reinterpret_cast<void*>(-1));
  const std::uint64_t check = arena->check();
  std::memcpy(open_base, &check, sizeof check);

  // One of this user's, handed to another user (as its owner may).
  const int given_id = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
  ASSERT_GE(given_id, 0);
  void* given_base = shmat(given_id, nullptr, 0);
  ASSERT_NE(given_base, reinterpret_cast<void*>(-1));
  std::memcpy(given_base, &check, sizeof check);
  shmid_ds given{};
  ASSERT_EQ(shmctl(given_id, IPC_STAT, &given), 0);
  given.shm_perm.uid = given.shm_perm.uid == 65534 ? 65533 : 65534;
  ASSERT_EQ(shmctl(given_id, IPC_SET, &given), 0);
  shmctl(given_id, IPC_RMID, nullptr);

  // One of this user's, readable by no one else, whose first bytes are 0:
  // a check number of 0 must not open it.
  const int zero_id = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
  ASSERT_GE(zero_id, 0);
  void* zero_base = shmat(zero_id, nullptr, 0);
  shmctl(zero_id, IPC_RMID, nullptr);
  ASSERT_NE(zero_base, reinterpret_cast<void*>(-1));

  struct Case {
    const char* name;
    int id;
    std::uint64_t check, offset, size;
    bool outside;
  };
  const std::uint64_t end = arena->size();
  const std::uint64_t first = SharedArena::kHeader + SharedArena::kStampRoom + 12;
  const Case cases[] = {
      {"another check number", arena->id(), arena->check() + 1, offset, 1000, false},
      {"a check number of 0", zero_id, 0, first, 8, false},
      {"no such segment", -1, arena->check(), offset, 1000, false},
      {"a segment others may read", open_id, check, first, 8, false},
      {"a segment of another user", given_id, check, first, 8, false},
      {"bytes in the header", arena->id(), arena->check(), 0, 8, true},
      {"a stamp line in the header", arena->id(), arena->check(), first - 8, 8, true},
      {"a stamp line off its alignment", arena->id(), arena->check(), first + 4, 8, true},
      {"bytes past the end", arena->id(), arena->check(), end - 10, 11, true},
      {"an offset past the end", arena->id(), arena->check(), end + 1, 0, true},
      {"a size that wraps", arena->id(), arena->check(), offset, ~std::uint64_t{0} - 10, true},
  };
  for (const Case& c : cases) {
    why.clear();
    EXPECT_EQ(reader.block(c.id, c.check, c.offset, c.size, 12, &outside, &why).body, nullptr) << c.name;
    EXPECT_EQ(outside, c.outside) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
  }
  // The right segment still reads after the refusals.
  EXPECT_NE(reader.block(arena->id(), arena->check(), offset, 1000, 12, &outside, &why).body, nullptr) << why;
  shmdt(open_base);
  shmdt(given_base);
  shmdt(zero_base);
}

// The lines of this process's maps that map System V shared memory.
std::size_t sharedMappings() {
  std::ifstream maps("/proc/self/maps");
  std::size_t n = 0;
  for (std::string line; std::getline(maps, line);) {
    if (line.find("/SYSV") != std::string::npos) ++n;
  }
  return n;
}

TEST(SharedArena, a_process_maps_a_writers_segment_once_whatever_the_number_of_its_readers) {
  std::string why;
  auto arena = SharedArena::create(1 << 16, 16, &why);
  ASSERT_TRUE(arena) << why;
  std::uint64_t stamp = 0;
  unsigned char* block = arena->allocate(100, &stamp);
  ASSERT_NE(block, nullptr);
  const std::uint64_t offset = static_cast<std::uint64_t>(block - arena->base()) + 12;
  const std::size_t before = sharedMappings();
  const std::size_t attached = SharedSegment::attachedCount();
  {
    std::vector<SharedReader> readers(16);
    for (auto& reader : readers) {
      bool outside = false;
      ASSERT_NE(reader.block(arena->id(), arena->check(), offset, 88, 12, &outside, &why).body, nullptr) << why;
    }
    EXPECT_EQ(SharedSegment::attachedCount(), attached + 1);
    EXPECT_EQ(sharedMappings(), before + 1);
  }
  EXPECT_EQ(SharedSegment::attachedCount(), attached) << "let go of with its last reader";
  EXPECT_EQ(sharedMappings(), before);
}

TEST(SharedArena, the_segment_leaves_the_system_with_the_last_process_that_has_it) {
  std::string why;
  auto arena = SharedArena::create(4096, 4, &why);
  ASSERT_TRUE(arena) << why;
  const int id = arena->id();
  shmid_ds state{};
  ASSERT_EQ(shmctl(id, IPC_STAT, &state), 0);
  EXPECT_NE(state.shm_perm.mode & SHM_DEST, 0) << "marked for removal from the start";
  EXPECT_EQ(state.shm_perm.mode & 0777, 0600u);
  {
    SharedReader reader;
    bool outside = false;
    const std::uint64_t first = SharedArena::kHeader + SharedArena::kStampRoom + 12;
    ASSERT_NE(reader.block(id, arena->check(), first, 8, 12, &outside, &why).body, nullptr) << why;
    arena.reset();
    EXPECT_TRUE(segmentExists(id)) << "a reader still has it";
  }
  EXPECT_FALSE(segmentExists(id));
}

}  // namespace
