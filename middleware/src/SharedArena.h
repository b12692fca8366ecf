// Memory that another process of the same user on this machine can read:
// one System V shared memory segment, private to this process until its id
// is told, readable and writable by its owner only, and marked for removal
// as soon as it is made, so that the system frees it when the last process
// that has it attached lets go of it or ends, whatever way it ends.
//
// An out-port of timed byte sequences encodes its samples into blocks of its
// arena; a connection to an in-port of this machine tells the block's place
// instead of sending its bytes, and the reader copies them out (see
// SharedReader). The segment's first bytes hold a random number that a
// reader checks, so that an id that means another segment (on another
// machine, or after this one is gone) is never read as this one.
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

  // A segment with room for `bytes` of blocks; null, and why in `message`,
  // when the system gives none (its limits, or no System V IPC).
  static std::shared_ptr<SharedArena> create(std::size_t bytes, std::string* message);
  ~SharedArena();
  SharedArena(const SharedArena&) = delete;
  SharedArena& operator=(const SharedArena&) = delete;

  int id() const { return id_; }
  std::uint64_t check() const { return check_; }
  // The segment's whole size, header included.
  std::size_t size() const { return size_; }
  unsigned char* base() const { return base_; }

  // A block of `bytes` starting at a multiple of 64 from the segment's
  // start; null when no free range holds it.
  unsigned char* allocate(std::size_t bytes);
  // Gives back a block that allocate returned.
  void release(unsigned char* block);
  // Bytes of the blocks given out.
  std::size_t used() const;

 private:
  SharedArena(int id, unsigned char* base, std::size_t size, std::uint64_t check);

  const int id_;
  unsigned char* const base_;
  const std::size_t size_;
  const std::uint64_t check_;
  mutable std::mutex mutex_;
  std::map<std::size_t, std::size_t> free_;   // offset -> bytes, no two adjacent
  std::map<std::size_t, std::size_t> taken_;  // offset -> bytes
  std::size_t used_ = 0;
};

// The reading end: segments of writers attached read-only, by id, after
// checking that the segment belongs to this process's user, is readable by
// no one else, and carries the check number the writer told.
class SharedReader {
 public:
  SharedReader() = default;
  ~SharedReader();
  SharedReader(const SharedReader&) = delete;
  SharedReader& operator=(const SharedReader&) = delete;

  // The `size` bytes at `offset` of segment `id`, or null, and why in
  // `message`, when the segment cannot be read as the writer's (attached
  // at most once; a segment whose check fails is let go at once) or the
  // bytes lie outside it (`outside` set).
  const unsigned char* bytes(int id, std::uint64_t check, std::uint64_t offset, std::uint64_t size, bool* outside,
                             std::string* message);

 private:
  struct Attached {
    const unsigned char* base;
    std::size_t size;
    std::uint64_t check;
  };
  // A writer's connection uses one segment at a time; older ones go.
  static constexpr std::size_t kKept = 4;
  std::mutex mutex_;
  std::map<int, Attached> attached_;
};

}  // namespace morlet
