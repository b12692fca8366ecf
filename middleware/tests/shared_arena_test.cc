// The out-ports' shared memory: blocks given out and back, what a reader
// takes as a writer's segment and what it refuses, and that the segment
// leaves the system with the last process that has it.
#include "SharedArena.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using morlet::SharedArena;
using morlet::SharedReader;

bool segmentExists(int id) {
  shmid_ds state{};
  return shmctl(id, IPC_STAT, &state) == 0;
}

TEST(SharedArena, blocks_do_not_overlap_and_ranges_given_back_join_again) {
  std::string why;
  auto arena = SharedArena::create(1 << 20, &why);
  ASSERT_TRUE(arena) << why;
  std::vector<unsigned char*> blocks;
  for (int i = 0; i < 3; ++i) {
    unsigned char* block = arena->allocate(300000);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ((block - arena->base()) % 64, 0);
    EXPECT_GE(static_cast<std::size_t>(block - arena->base()), SharedArena::kHeader);
    EXPECT_LE(static_cast<std::size_t>(block - arena->base()) + 300000, arena->size());
    std::memset(block, i + 1, 300000);
    blocks.push_back(block);
  }
  // Each block kept its own bytes: none overlaps another.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::all_of(blocks[i], blocks[i] + 300000, [i](unsigned char b) { return b == i + 1; })) << i;
  }
  EXPECT_EQ(arena->allocate(300000), nullptr) << "no room is left for a fourth";
  arena->release(blocks[1]);
  arena->release(blocks[0]);
  unsigned char* joined = arena->allocate(600000);
  EXPECT_EQ(joined, blocks[0]) << "the first two ranges given back make one";
  arena->release(joined);
  arena->release(blocks[2]);
  EXPECT_EQ(arena->used(), 0u);
  EXPECT_NE(arena->allocate((1 << 20) - 64), nullptr) << "the whole arena is one range again";
}

TEST(SharedArena, a_reader_reads_the_writers_bytes_and_refuses_what_is_not_the_writers) {
  std::string why;
  auto arena = SharedArena::create(1 << 16, &why);
  ASSERT_TRUE(arena) << why;
  unsigned char* block = arena->allocate(1000);
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 1000; ++i) block[i] = static_cast<unsigned char>(i * 3);
  const std::uint64_t offset = static_cast<std::uint64_t>(block - arena->base());

  SharedReader reader;
  bool outside = true;
  const unsigned char* bytes = reader.bytes(arena->id(), arena->check(), offset, 1000, &outside, &why);
  ASSERT_NE(bytes, nullptr) << why;
  EXPECT_FALSE(outside);
  EXPECT_EQ(std::memcmp(bytes, block, 1000), 0);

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

  struct Case {
    const char* name;
    int id;
    std::uint64_t check, offset, size;
    bool outside;
  };
  const std::uint64_t end = arena->size();
  const Case cases[] = {
      {"another check number", arena->id(), arena->check() + 1, offset, 1000, false},
      {"no such segment", -1, arena->check(), offset, 1000, false},
      {"a segment others may read", open_id, check, SharedArena::kHeader, 8, false},
      {"a segment of another user", given_id, check, SharedArena::kHeader, 8, false},
      {"bytes in the header", arena->id(), arena->check(), 0, 8, true},
      {"bytes past the end", arena->id(), arena->check(), end - 10, 11, true},
      {"an offset past the end", arena->id(), arena->check(), end + 1, 0, true},
      {"a size that wraps", arena->id(), arena->check(), offset, ~std::uint64_t{0} - 10, true},
  };
  for (const Case& c : cases) {
    why.clear();
    EXPECT_EQ(reader.bytes(c.id, c.check, c.offset, c.size, &outside, &why), nullptr) << c.name;
    EXPECT_EQ(outside, c.outside) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
  }
  // The right segment still reads after the refusals.
  EXPECT_NE(reader.bytes(arena->id(), arena->check(), offset, 1000, &outside, &why), nullptr) << why;
  shmdt(open_base);
  shmdt(given_base);
}

TEST(SharedArena, the_segment_leaves_the_system_with_the_last_process_that_has_it) {
  std::string why;
  auto arena = SharedArena::create(4096, &why);
  ASSERT_TRUE(arena) << why;
  const int id = arena->id();
  shmid_ds state{};
  ASSERT_EQ(shmctl(id, IPC_STAT, &state), 0);
  EXPECT_NE(state.shm_perm.mode & SHM_DEST, 0) << "marked for removal from the start";
  EXPECT_EQ(state.shm_perm.mode & 0777, 0600u);
  {
    SharedReader reader;
    bool outside = false;
    ASSERT_NE(reader.bytes(id, arena->check(), SharedArena::kHeader, 8, &outside, &why), nullptr) << why;
    arena.reset();
    EXPECT_TRUE(segmentExists(id)) << "a reader still has it";
  }
  EXPECT_FALSE(segmentExists(id));
}

}  // namespace
