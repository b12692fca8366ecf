// The shared-memory block as a reader in another process sees it, under a
// key of this test's own.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "SharedBlock.h"
#include "run_program.h"

namespace overhead_locator {
namespace {

// The fields keep these defaults when the reader fails, because it then prints nothing to standard
// output. theta stays as printed text, so the comparison is on the reader's exact digits.
struct Seen {
  int exit_code = -1;
  std::size_t size = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::string theta;
  std::vector<std::uint8_t> bytes;
};

// What the reader program prints, taken apart.
Seen readInAnotherProcess(int key) {
  const test_support::ProgramResult result =
      test_support::runProgram({SHARED_BLOCK_READER, std::to_string(key)}, 30.0, true);
  Seen seen;
  seen.exit_code = result.exit_code;
  std::istringstream in(result.out);
  // Each label lands in word and is overwritten, so this depends on the reader's print order:
  // size, x, y, theta, bytes.
  std::string word, hex;
  in >> word >> seen.size >> word >> seen.x >> word >> seen.y >> word >> seen.theta >> word >> hex;
  // Two hex digits make one byte. Writing the bound as i + 1 also copes with empty hex, where
  // size() - 1 would wrap around.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    seen.bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return seen;
}

class SharedBlockTest : public ::testing::Test {
 protected:
  // A key no other test process uses: this process's id under a prefix.
  const int key_ = 0x5b000000 | (getpid() & 0xffffff);

  // System V segments outlive the process that made them, so whatever a test leaves under the key
  // is removed here. If the segment has already gone, shmget returns -1 and nothing is done.
  void TearDown() override {
    const int id = shmget(key_, 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  }

  // A segment of the key made by someone else, filled with `fill`.
  void makeForeignSegment(std::size_t size, std::uint8_t fill) {
    // IPC_EXCL makes this fail when the key already exists, so the size and contents are certain
    // to be the ones set here.
    const int id = shmget(key_, size, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0) << "key " << key_ << " is in use";
    void* address = shmat(id, nullptr, 0);
    ASSERT_NE(address, reinterpret_cast<void*>(-1));
    std::memset(address, fill, size);
    // Detaching does not remove the segment; it stays behind with nobody attached, as after a
    // program that has ended.
    shmdt(address);
  }
};

// Row 0 runs 255, 0, 255, 0, 0 and repeats, while row 1 runs 0, 255, 0, 255, 0. Neighbouring bytes
// and rows differ, so a copy shifted by one byte or one row fails the comparison.
std::vector<std::uint8_t> blockPattern(std::size_t side) {
  std::vector<std::uint8_t> block(side * side);
  for (std::size_t r = 0; r < side; ++r) {
    for (std::size_t c = 0; c < side; ++c) block[r * side + c] = ((r * 7 + c * 3) % 5 < 2) ? 255 : 0;
  }
  return block;
}

TEST_F(SharedBlockTest, a_reader_process_sees_the_block_and_pose_at_their_offsets) {
  SharedBlock shared;
  std::string message;
  ASSERT_TRUE(shared.InitSharedMem(key_, kSharedBlockSize, &message)) << message;
  EXPECT_EQ(shared.size(), 8212u);
  const std::vector<std::uint8_t> block = blockPattern(90);
  // 4294967294 is 2^32 - 2, the same 32 bits as a signed -2. The 90 x 90 block is 8100 bytes and
  // fits whole in the 8192 that follow the 20-byte header.
  EXPECT_EQ(shared.write(block.data(), block.size(), 4294967294u, 123, -2.5), 8100u);

  const Seen seen = readInAnotherProcess(key_);
  ASSERT_EQ(seen.exit_code, 0);
  EXPECT_EQ(seen.size, 8212u);
  EXPECT_EQ(seen.x, -2) << "a corner that wrapped below zero reads as negative";
  EXPECT_EQ(seen.y, 123);
  EXPECT_EQ(seen.theta, "-2.5");
  ASSERT_EQ(seen.bytes.size(), 8212u);
  // x = -2 little-endian, then y = 123.
  EXPECT_EQ(std::vector<std::uint8_t>(seen.bytes.begin(), seen.bytes.begin() + 8),
            (std::vector<std::uint8_t>{0xfe, 0xff, 0xff, 0xff, 123, 0, 0, 0}));
  // -2.5 as an IEEE double: 0xC004000000000000, little-endian.
  EXPECT_EQ(std::vector<std::uint8_t>(seen.bytes.begin() + 8, seen.bytes.begin() + 16),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0x04, 0xc0}));
  // Four bytes lie between the end of theta at offset 16 and the first pixel at offset 20, and
  // they stay zero.
  EXPECT_EQ(std::vector<std::uint8_t>(seen.bytes.begin() + 16, seen.bytes.begin() + 20),
            (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(std::vector<std::uint8_t>(seen.bytes.begin() + 20, seen.bytes.begin() + 8120), block);
  // A block of 90 ends at offset 8119; the rest stays zero.
  EXPECT_EQ(std::vector<std::uint8_t>(seen.bytes.begin() + 8120, seen.bytes.end()), std::vector<std::uint8_t>(92, 0));
}

TEST_F(SharedBlockTest, a_new_segment_is_readable_by_everyone_and_writable_by_its_owner_only) {
  SharedBlock shared;
  std::string message;
  ASSERT_TRUE(shared.InitSharedMem(key_, kSharedBlockSize, &message)) << message;
  shmid_ds status{};
  ASSERT_EQ(shmctl(shmget(key_, 0, 0), IPC_STAT, &status), 0);
  // The mask keeps the permission bits only, as Linux stores status flags in the same field.
  EXPECT_EQ(status.shm_perm.mode & 0777, 0644u);
}

TEST_F(SharedBlockTest, the_default_block_of_96_is_cut_at_the_segments_end) {
  SharedBlock shared;
  std::string message;
  ASSERT_TRUE(shared.InitSharedMem(key_, kSharedBlockSize, &message)) << message;
  const std::vector<std::uint8_t> block = blockPattern(96);
  // The block has 96 * 96 = 9216 bytes, but 8212 - 20 leaves room for 8192, so the last 1024 are
  // dropped and the return value is the count stored.
  EXPECT_EQ(shared.write(block.data(), block.size(), 88, 76, 0.0), 8192u);

  const Seen seen = readInAnotherProcess(key_);
  ASSERT_EQ(seen.exit_code, 0);
  EXPECT_EQ(seen.size, 8212u) << "the segment keeps the size the viewer expects";
  EXPECT_EQ(seen.x, 88);
  EXPECT_EQ(seen.y, 76);
  ASSERT_EQ(seen.bytes.size(), 8212u);
  EXPECT_EQ(std::vector<std::uint8_t>(seen.bytes.begin() + 20, seen.bytes.end()),
            std::vector<std::uint8_t>(block.begin(), block.begin() + 8192));
}

TEST_F(SharedBlockTest, starting_zeroes_a_segment_of_the_right_size_left_by_an_older_run) {
  // The non-zero fill matters: nothing is written before the read below, so zeros there can only
  // come from InitSharedMem.
  makeForeignSegment(kSharedBlockSize, 0x77);
  SharedBlock shared;
  std::string message;
  ASSERT_TRUE(shared.InitSharedMem(key_, kSharedBlockSize, &message)) << message;
  const Seen seen = readInAnotherProcess(key_);
  ASSERT_EQ(seen.bytes.size(), 8212u);
  EXPECT_EQ(seen.bytes, std::vector<std::uint8_t>(8212, 0));
}

TEST_F(SharedBlockTest, the_segment_goes_with_its_last_user_and_stays_while_a_reader_holds_it) {
  {
    // The inner scope ends this object's life before the key is looked up again.
    SharedBlock shared;
    std::string message;
    ASSERT_TRUE(shared.InitSharedMem(key_, kSharedBlockSize, &message)) << message;
    ASSERT_GE(shmget(key_, 0, 0), 0);
  }
  EXPECT_LT(shmget(key_, 0, 0), 0) << "nobody else was attached: the segment is gone";

  void* reader = nullptr;
  {
    SharedBlock shared;
    std::string message;
    ASSERT_TRUE(shared.InitSharedMem(key_, kSharedBlockSize, &message)) << message;
    // An attachment from this same process counts as another user of the segment.
    reader = shmat(shmget(key_, 0, 0), nullptr, SHM_RDONLY);
    ASSERT_NE(reader, reinterpret_cast<void*>(-1));
  }
  // On Linux a segment marked for removal loses its key at once, even while attached, so finding
  // it by key shows that it was not marked.
  EXPECT_GE(shmget(key_, 0, 0), 0) << "a reader still holds it";
  shmdt(reader);
}

// The parameter is the size of the segment already under the key, one below and one above the
// wanted 8212. shmget itself refuses to open a segment smaller than the size asked for, but
// accepts a larger one, so the two cases differ at the system call.
class SharedBlockOtherSize : public SharedBlockTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(SharedBlockOtherSize, is_named_and_left_untouched) {
  const std::size_t size = GetParam();
  // 0x5a is neither zero nor a value blockPattern produces, so both clearing and writing would
  // show.
  makeForeignSegment(size, 0x5a);
  SharedBlock shared;
  std::string message;
  EXPECT_FALSE(shared.InitSharedMem(key_, kSharedBlockSize, &message));
  EXPECT_FALSE(shared.attached());
  EXPECT_EQ(message, "shared memory key " + std::to_string(key_) + ": a segment of " + std::to_string(size) +
                         " bytes exists where 8212 are wanted (left by another program or an older run?); not used");
  const std::vector<std::uint8_t> block = blockPattern(96);
  // Without an attached segment write stores nothing and returns 0; the reader then confirms that
  // the old bytes survived.
  EXPECT_EQ(shared.write(block.data(), block.size(), 1, 2, 3.0), 0u);

  const Seen seen = readInAnotherProcess(key_);
  ASSERT_EQ(seen.exit_code, 0);
  EXPECT_EQ(seen.size, size);
  EXPECT_EQ(seen.bytes, std::vector<std::uint8_t>(size, 0x5a));
}

INSTANTIATE_TEST_SUITE_P(Sizes, SharedBlockOtherSize, ::testing::Values(std::size_t{100}, std::size_t{10000}),
                         [](const ::testing::TestParamInfo<std::size_t>& p) {
                           // Test names may hold only letters, digits and underscores, giving
                           // 100_bytes and 10000_bytes.
                           return std::to_string(p.param) + "_bytes";
                         });

}  // namespace
}  // namespace overhead_locator
