// Memory that another process of the same user on this machine can read:
// one System V shared memory segment, private to this process until its id
// is told, readable and writable by its owner only, and marked for removal
// as soon as it is made, so that the system frees it when the last process
// that has it attached lets go of it or ends, whatever way it ends.
//
// An out-port of timed byte sequences encodes its samples into blocks of its
// arena; a connection to an in-port of this machine tells the block's place
// instead of sending its bytes, and the reader copies them out (see
// SharedReader). The segment's first bytes hold a random number, never 0,
// that a reader checks, so that an id that means another segment (on
// another machine, or after this one is gone) is never read as this one.
//
// Each block begins with a line of its own (kStampRoom bytes) whose first 8
// bytes hold the block's stamp: a number given to that block alone, never
// 0 and never given again by the arena, written before the sample's bytes
// and set to 0 when the block is given back, before its range can be given
// out again. A reader that is told a block's stamp and finds it there both
// before and after it copies the bytes has copied the sample written with
// that stamp: a block given back (a call that met no answer let its sample
// go) and given out again while a stopped reader still held the request
// that names it no longer holds that stamp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace morlet {

class SharedArena {
 public:
  // Bytes at the segment's start that hold no block: the check number.
  static constexpr std::size_t kHeader = 64;
  // Bytes at each block's start before its sample: the stamp, then nothing.
  static constexpr std::size_t kStampRoom = 64;

  // A segment with room for `bytes` of samples in `blocks` blocks at most;
  // null, and why in `message`, when the system gives none (its limits, or
  // no System V IPC).
  static std::shared_ptr<SharedArena> create(std::size_t bytes, std::size_t blocks, std::string* message);
  ~SharedArena();
  SharedArena(const SharedArena&) = delete;
  SharedArena& operator=(const SharedArena&) = delete;

  int id() const { return id_; }
  std::uint64_t check() const { return check_; }
  // The segment's whole size, header included.
  std::size_t size() const { return size_; }
  unsigned char* base() const { return base_; }

  // Room for a sample of `bytes`, starting at a multiple of 64 from the
  // segment's start, in a block whose stamp (returned in `stamp`) is
  // written before this returns, ahead of every later store of this thread
  // (streaming stores included); null when no free range holds it.
  unsigned char* allocate(std::size_t bytes, std::uint64_t* stamp);
  // Gives back a sample's block that allocate returned: its stamp is set to
  // 0 first.
  void release(unsigned char* sample);
  // Bytes of the blocks given out, their stamp lines included.
  std::size_t used() const;

  // The stamp of the block whose stamp line is at `line`, as a reader reads
  // it: after every load before it.
  static std::uint64_t loadStamp(const unsigned char* line);

 private:
  SharedArena(int id, unsigned char* base, std::size_t size, std::uint64_t check, std::uint64_t key);
  void setStamp(std::size_t block, std::uint64_t stamp);

  const int id_;
  unsigned char* const base_;
  const std::size_t size_;
  const std::uint64_t check_;
  const std::uint64_t key_;   // stamps are this arena's own
  std::uint64_t stamps_ = 0;  // stamps given out
  mutable std::mutex mutex_;
  std::map<std::size_t, std::size_t> free_;   // offset -> bytes, no two adjacent
  std::map<std::size_t, std::size_t> taken_;  // offset -> bytes
  std::size_t used_ = 0;
};

// A writer's segment attached read-only in this process. A process attaches
// each segment once, whatever the number of its connections that read it:
// every connection holds the same mapping, which goes when the last of them
// lets go.
class SharedSegment {
 public:
  // Segment `id` after checking that it belongs to this process's user, is
  // readable by no one else, and carries the check number `check` (never
  // 0); null, and why in `message`, when it cannot be read as the writer's.
  static std::shared_ptr<const SharedSegment> attach(int id, std::uint64_t check, std::string* message);
  // Segments this process has attached now.
  static std::size_t attachedCount();
  ~SharedSegment();
  SharedSegment(const SharedSegment&) = delete;
  SharedSegment& operator=(const SharedSegment&) = delete;

  int id() const { return id_; }
  std::uint64_t check() const { return check_; }
  std::size_t size() const { return size_; }
  const unsigned char* base() const { return base_; }

 private:
  SharedSegment(int id, const unsigned char* base, std::size_t size, std::uint64_t check)
      : id_(id), base_(base), size_(size), check_(check) {}
  const int id_;
  const unsigned char* const base_;
  const std::size_t size_;
  const std::uint64_t check_;
};

// The reading end of one connection: the writer's segment it reads (one at
// a time; a writer that made a new one replaces it), shared with every
// other connection of the process that reads the same segment.
class SharedReader {
 public:
  // Where a sample lies in the writer's segment, held while it is read.
  struct Block {
    std::shared_ptr<const SharedSegment> segment;
    const unsigned char* stamp_line = nullptr;  // the block's stamp line
    const unsigned char* body = nullptr;        // the body's bytes
  };
  // The block whose body is the `size` bytes at `offset` of segment `id`,
  // after a head of `head_size` bytes and the block's stamp line. Fails
  // (Block::body null, why in `message`) when the segment cannot be read as
  // the writer's, or, with `outside` set, when the block does not lie
  // within it.
  Block block(int id, std::uint64_t check, std::uint64_t offset, std::uint64_t size, std::size_t head_size,
              bool* outside, std::string* message);

 private:
  std::mutex mutex_;
  std::shared_ptr<const SharedSegment> current_;
};

}  // namespace morlet
