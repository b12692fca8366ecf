#include "morlet/DataTransport.h"

#include "morlet/cdr_input.h"

#include "RecordCheck.h"
#include "quarn/stringutil.h"

#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <random>
#include <sstream>

#include "BlockCopy.h"
#include "CdrBlockInput.h"
#include "CdrOutput.h"
#include "SharedArena.h"
#include "morlet/Orb.h"

namespace morlet {

namespace detail {
void decodeSample(const void* data, std::size_t size, bool little_endian,
                  const std::function<void(cdrStream&)>& decode) {
  CdrInput in(data, size, little_endian);
  decode(in);
}
}  // namespace detail

namespace {
std::atomic<std::size_t> g_port_bytes{PortLimits{}.port_bytes};
std::atomic<std::size_t> g_connections_per_port{PortLimits{}.connections_per_port};
}  // namespace

void setPortLimits(const PortLimits& limits) {
  g_port_bytes = limits.port_bytes;
  g_connections_per_port = limits.connections_per_port;
}

PortLimits portLimits() {
  PortLimits limits;
  limits.port_bytes = g_port_bytes;
  limits.connections_per_port = g_connections_per_port;
  return limits;
}

// The encoding buffers of an out-port, all counted against its budget:
// those of samples alive (waiting at a connection, being sent, or being
// written) and up to two kept idle between writes, so that a large record
// is encoded into memory that is already there. A sample holds its buffer
// until the last connection that queued it lets go. Timed byte sequences
// take blocks of the port's shared memory instead (see SharedArena), whose
// pages stay where they are from sample to sample.
class EncodingPool : public std::enable_shared_from_this<EncodingPool> {
 public:
  // A stream for a sample of `bytes`, counted from now on: the smallest idle
  // one that holds it, else a new one of that size, idle ones freed as room
  // is needed. Null when what is in use leaves no room within `budget`.
  std::unique_ptr<CdrOutput> take(std::size_t bytes, std::size_t budget) {
    std::vector<std::unique_ptr<CdrOutput>> freed;  // outside the lock
    std::unique_ptr<CdrOutput> stream;
    const std::size_t needed = bytes + kStreamRoom;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto best = idle_.end();
      for (auto it = idle_.begin(); it != idle_.end(); ++it) {
        if ((*it)->capacity() >= bytes && (best == idle_.end() || (*it)->capacity() < (*best)->capacity())) best = it;
      }
      if (best != idle_.end()) {
        stream = std::move(*best);
        idle_.erase(best);
        return stream;
      }
      if (!makeRoom(needed, budget, &freed)) return nullptr;
      held_ += needed;
    }
    stream = std::make_unique<CdrOutput>(bytes);
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = held_ - needed + stream->capacity();
    return stream;
  }

  // The encoded stream as a sample shared by the connections.
  SharedSample share(std::unique_ptr<CdrOutput> stream, std::size_t counted) {
    auto* held = new Held{EncodedSample{stream->bufPtr(), stream->bufSize(), omni::myByteOrder != 0}, std::move(stream),
                          counted};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A stream that had to grow holds more than was counted for it.
      held_ = held_ - counted + held->stream->capacity();
      held->counted = held->stream->capacity();
      live_.push_back(&held->sample);
    }
    return hold(held);
  }

  // A block of the port's shared memory for a sample of `bytes`, counted
  // from now on (idle streams freed as room is needed). Null, with
  // `no_room` set, when what is in use leaves no room within `budget`; null
  // without it when there is no shared memory (told once in `message`) or
  // none of its free ranges holds the sample. `stamp`: the block's.
  unsigned char* takeShared(std::size_t bytes, std::size_t budget, bool* no_room, std::uint64_t* stamp,
                            std::string* message) {
    std::vector<std::unique_ptr<CdrOutput>> freed;  // let go of outside the lock
    std::lock_guard<std::mutex> lock(mutex_);
    *no_room = false;
    if (!arena_) {
      if (arena_failed_) return nullptr;
      arena_ = SharedArena::create(budget, kArenaBlocks, message);
      if (!arena_) {
        arena_failed_ = true;
        return nullptr;
      }
    }
    if (!makeRoom(bytes, budget, &freed)) {
      *no_room = true;
      return nullptr;
    }
    unsigned char* block = arena_->allocate(bytes, stamp);
    if (block) held_ += bytes;
    return block;
  }

  // A block of stamp `stamp` filled with a sample of `size` bytes, as a
  // sample shared by the connections.
  SharedSample shareBlock(unsigned char* block, std::size_t size, std::uint64_t stamp) {
    auto* held = new Held{EncodedSample{block, size, omni::myByteOrder != 0}, nullptr, size};
    held->block = block;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held->arena = arena_;
      held->place = SharedPlace{arena_->id(), arena_->check(), static_cast<std::size_t>(block - arena_->base()), stamp};
      held->sample.shared = &held->place;
      live_.push_back(&held->sample);
    }
    return hold(held);
  }

  // Uncounts a stream taken and not shared (its encoding failed).
  void discard(std::size_t counted) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ -= counted;
  }

  // The samples alive, oldest first.
  std::vector<const EncodedSample*> live() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<const EncodedSample*>(live_.begin(), live_.end());
  }

  std::size_t held() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }

  // What a new stream holds besides the bytes asked for: the memory
  // stream's room to align its start.
  static constexpr std::size_t kStreamRoom = 8;

 private:
  // Buffers kept idle: enough for a write while the previous one is still
  // on its way.
  static constexpr std::size_t kIdleKept = 2;
  // Blocks of the shared memory whose stamp lines it has room for besides
  // the budget's bytes: past that many samples alive (small ones) the
  // samples take the port's own memory instead.
  static constexpr std::size_t kArenaBlocks = 1024;
  struct Held {
    EncodedSample sample;
    std::unique_ptr<CdrOutput> stream;
    std::size_t counted;  // its bytes in held_
    // Or a block of shared memory, which lives as long as its arena.
    unsigned char* block = nullptr;
    std::shared_ptr<SharedArena> arena{};
    SharedPlace place{};
  };
  // Frees idle streams until `needed` more bytes fit within `budget` (they
  // go to `freed`, to be let go of outside the lock); false when they do
  // not fit even then. Called with mutex_ held.
  bool makeRoom(std::size_t needed, std::size_t budget, std::vector<std::unique_ptr<CdrOutput>>* freed) {
    while (!idle_.empty() && held_ + needed > budget) {
      held_ -= idle_.back()->capacity();
      freed->push_back(std::move(idle_.back()));
      idle_.pop_back();
    }
    return held_ + needed <= budget;
  }
  SharedSample hold(Held* held) {
    std::weak_ptr<EncodingPool> pool = weak_from_this();
    return SharedSample(&held->sample, [pool, held](const EncodedSample*) {
      if (auto owner = pool.lock()) owner->giveBack(held);
      delete held;
    });
  }
  void giveBack(Held* held) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.erase(std::find(live_.begin(), live_.end(), &held->sample));
    if (held->block) {
      held->arena->release(held->block);
      held_ -= held->counted;
    } else if (idle_.size() < kIdleKept && held_ <= g_port_bytes) {
      held->stream->rewindPtrs();
      idle_.push_back(std::move(held->stream));
    } else {
      held_ -= held->counted;
    }
  }
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<CdrOutput>> idle_;
  std::deque<const EncodedSample*> live_;
  std::size_t held_ = 0;
  // Made at the first sample that wants it, as large as the budget then.
  std::shared_ptr<SharedArena> arena_;
  bool arena_failed_ = false;
};

namespace detail {

bool wholeTimedSequence(CORBA::TypeCode_ptr tc) {
  try {
    if (CORBA::is_nil(tc) || tc->kind() != CORBA::tk_struct || tc->member_count() != 2) return false;
    if (std::string(tc->member_name(0)) != "tm" || std::string(tc->member_name(1)) != "data") return false;
    CORBA::TypeCode_var data = tc->member_type(1);
    while (data->kind() == CORBA::tk_alias) data = data->content_type();
    return data->kind() == CORBA::tk_sequence && data->length() == 0;  // unbounded
  } catch (const CORBA::Exception&) {
    return false;
  }
}

bool timedOctetSequence(CORBA::TypeCode_ptr tc) {
  if (!wholeTimedSequence(tc)) return false;
  try {
    CORBA::TypeCode_var data = tc->member_type(1);
    while (data->kind() == CORBA::tk_alias) data = data->content_type();
    CORBA::TypeCode_var element = data->content_type();
    while (element->kind() == CORBA::tk_alias) element = element->content_type();
    return element->kind() == CORBA::tk_octet;
  } catch (const CORBA::Exception&) {
    return false;
  }
}

void copyBytes(void* to, const void* from, std::size_t size) { copyBlock(to, from, size); }

}  // namespace detail

std::string newConnectionId() {
  static std::atomic<unsigned long> counter{0};
  static const unsigned long salt = std::random_device{}();
  std::ostringstream id;
  id << "conn-" << getpid() << "-" << std::hex << salt << "-" << std::dec << ++counter;
  return id.str();
}

namespace {

// Whether a record of type `tc` holds anything of the kinds `wanted` says.
template <class Wanted>
bool holds(CORBA::TypeCode_ptr tc, Wanted wanted, int depth = 0) {
  if (depth > 32 || wanted(tc->kind())) return true;
  switch (tc->kind()) {
    case CORBA::tk_sequence:
    case CORBA::tk_alias:
    case CORBA::tk_array: {
      CORBA::TypeCode_var content = tc->content_type();
      return holds(content, wanted, depth + 1);
    }
    case CORBA::tk_struct:
      for (CORBA::ULong i = 0; i < tc->member_count(); ++i) {
        CORBA::TypeCode_var member = tc->member_type(i);
        if (holds(member, wanted, depth + 1)) return true;
      }
      return false;
    default: return false;
  }
}

}  // namespace

// One connection's buffer: unread samples oldest first, and records kept
// for reuse. Everything but `delivery` and `keep` is under the port's mutex.
struct InPortBase::Ring {
  RTC::ConnectorInfo info;
  std::deque<Stored> unread;
  std::size_t unread_bytes = 0;
  std::vector<Stored> spares;
  std::size_t spare_bytes = 0;
  std::uint64_t dropped = 0;
  // The record the listeners of a delivery look at: a read copies it and
  // leaves it to the delivery, which recycles it afterwards.
  void* notifying = nullptr;
  std::size_t notifying_bytes = 0;
  bool notifying_taken = false;
  bool closed = false;
  bool lost = false;
  // Deliveries take turns, so samples keep their order.
  std::mutex delivery;
  std::shared_ptr<void> keep;
};

namespace {
// Spare records a connection keeps for reuse.
constexpr std::size_t kSparesKept = 2;
// A connection that held this much gives memory back when it goes.
constexpr std::size_t kGiveBackFrom = std::size_t{1} << 20;
// A spare much larger than the sample it would take is freed instead, so
// that records do not hold on to memory that no sample needs.
constexpr std::size_t kOversized = 64 * 1024;
}  // namespace

InPortBase::InPortBase(const std::string& name, DataType type)
    : PortBase(name, Direction::In), type_(std::move(type)), has_sequences_(true), has_characters_(true) {
  check_ = std::make_shared<const RecordCheck>(type_.type_code.in());
  try {
    has_sequences_ = CORBA::is_nil(type_.type_code) || holds(type_.type_code.in(), [](CORBA::TCKind k) {
                       return k == CORBA::tk_sequence || k == CORBA::tk_string || k == CORBA::tk_wstring;
                     });
    has_characters_ =
        CORBA::is_nil(type_.type_code) || holds(type_.type_code.in(), [](CORBA::TCKind k) {
          return k == CORBA::tk_char || k == CORBA::tk_string || k == CORBA::tk_wchar || k == CORBA::tk_wstring;
        });
  } catch (const CORBA::Exception&) {
  }
}

InPortBase::~InPortBase() {
  std::lock_guard<std::mutex> lock(listener_mutex_);
  for (auto& [listener, autoclean] : listeners_) {
    if (autoclean) delete listener;
  }
  listeners_.clear();
}

std::size_t InPortBase::measure(const void* record) {
  if (!has_sequences_ && fixed_size_ != 0) return fixed_size_;
  std::size_t bytes = 0;
  try {
    // Without the ORB's code sets no character can be encoded: in a process
    // without an ORB such a record weighs nothing, and the count of 64
    // alone bounds its buffer.
    cdrMemoryStream sets;
    if (has_characters_ && sets.TCS_C() == nullptr) {
      bytes = 0;
    } else {
      cdrCountingStream counter(sets.TCS_C(), sets.TCS_W(), 0);
      encodeRecord(record, counter);
      bytes = counter.total();
    }
  } catch (const CORBA::Exception&) {
    bytes = 0;
  }
  if (!has_sequences_) fixed_size_ = bytes;
  return bytes;
}

void InPortBase::freeRing(Ring& ring) {
  for (const auto& s : ring.unread) deleteRecord(s.record);
  for (const auto& s : ring.spares) deleteRecord(s.record);
  held_ -= ring.unread_bytes + ring.spare_bytes;
  if (ring.notifying && ring.notifying_taken) {
    deleteRecord(ring.notifying);
    held_ -= ring.notifying_bytes;
  }
  ring.unread.clear();
  ring.spares.clear();
  ring.unread_bytes = ring.spare_bytes = 0;
  ring.notifying = nullptr;
  ring.notifying_taken = false;
  ring.closed = true;
}

void InPortBase::releaseAll() {
  std::vector<std::shared_ptr<Ring>> rings;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rings.swap(rings_);
  }
  for (auto& ring : rings) {
    std::lock_guard<std::mutex> turn(ring->delivery);
    std::lock_guard<std::mutex> lock(mutex_);
    freeRing(*ring);
  }
}

bool InPortBase::isNew() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !rings_.empty() && !rings_.front()->unread.empty();
}

bool InPortBase::isEmpty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rings_.empty() || rings_.front()->unread.empty();
}

std::size_t InPortBase::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rings_.empty() ? 0 : rings_.front()->unread.size();
}

std::size_t InPortBase::heldBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

bool InPortBase::addConnection(const RTC::ConnectorInfo& info, std::shared_ptr<void> keep, std::string* message) {
  auto ring = std::make_shared<Ring>();
  ring->info = info;
  ring->keep = std::move(keep);
  const std::size_t most = portLimits().connections_per_port;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& r : rings_) {
    if (r->info.id == info.id) {
      if (message) *message = fullName() + " has a connection " + info.id + " already";
      return false;
    }
  }
  if (rings_.size() >= most) {
    if (message) {
      *message = fullName() + " has " + std::to_string(rings_.size()) +
                 " connections, as many as it takes "
                 "(ports.connections_max)";
    }
    return false;
  }
  rings_.push_back(std::move(ring));
  return true;
}

bool InPortBase::removeConnection(const std::string& id) {
  std::shared_ptr<Ring> ring;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = rings_.begin(); it != rings_.end(); ++it) {
      if ((*it)->info.id == id) {
        ring = *it;
        rings_.erase(it);
        break;
      }
    }
  }
  if (!ring) return false;
  // A delivery in progress on this connection ends first.
  std::size_t held = 0;
  {
    std::lock_guard<std::mutex> turn(ring->delivery);
    std::lock_guard<std::mutex> lock(mutex_);
    held = ring->unread_bytes + ring->spare_bytes;
    freeRing(*ring);
  }
  ring->keep.reset();
#if defined(__GLIBC__)
  // Large records freed after others were freed come from the allocator's
  // heaps, which keep freed memory: a connection that held much gives it
  // back to the system when it goes.
  if (held >= kGiveBackFrom) malloc_trim(0);
#endif
  return true;
}

std::vector<RTC::ConnectorInfo> InPortBase::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RTC::ConnectorInfo> out;
  for (const auto& r : rings_) out.push_back(r->info);
  return out;
}

std::size_t InPortBase::unread(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& r : rings_) {
    if (r->info.id == id) return r->unread.size();
  }
  return 0;
}

std::uint64_t InPortBase::dropped(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& r : rings_) {
    if (r->info.id == id) return r->dropped;
  }
  return 0;
}

void InPortBase::setLost(const std::string& id, bool lost) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& r : rings_) {
    if (r->info.id == id) r->lost = lost;
  }
}

bool InPortBase::lost(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& r : rings_) {
    if (r->info.id == id) return r->lost;
  }
  return false;
}

std::shared_ptr<InPortBase::Ring> InPortBase::findRing(const std::string& connection_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& r : rings_) {
    if (r->info.id == connection_id) return r;
  }
  return nullptr;
}

bool InPortBase::reserve(Ring& ring, std::size_t bytes, Stored* slot) {
  const std::size_t budget = g_port_bytes;
  std::vector<void*> doomed;
  Stored taken;
  bool fits = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bytes > budget) {
      ++ring.dropped;
      fits = false;
    }
    while (fits && !ring.spares.empty() && !taken.record) {
      Stored spare = ring.spares.back();
      ring.spares.pop_back();
      ring.spare_bytes -= spare.bytes;
      if (spare.bytes > kOversized && spare.bytes > 2 * bytes) {
        doomed.push_back(spare.record);
        held_ -= spare.bytes;
      } else {
        taken = spare;
      }
    }
    // What the sample needs beyond the record it goes into.
    const std::size_t extra = taken.bytes >= bytes ? 0 : bytes - taken.bytes;
    while (fits && held_ + extra > budget) {
      // Records kept for reuse go first, then the oldest unread samples of
      // the connection that holds the most, the first connection (the one
      // read) last.
      Ring* spare_owner = nullptr;
      Ring* fullest = nullptr;
      for (const auto& r : rings_) {
        if (!r->spares.empty()) spare_owner = r.get();
        if (r != rings_.front() && !r->unread.empty() && (!fullest || r->unread_bytes > fullest->unread_bytes)) {
          fullest = r.get();
        }
      }
      if (!fullest && !rings_.empty() && !rings_.front()->unread.empty()) fullest = rings_.front().get();
      if (spare_owner) {
        const Stored spare = spare_owner->spares.back();
        spare_owner->spares.pop_back();
        spare_owner->spare_bytes -= spare.bytes;
        held_ -= spare.bytes;
        doomed.push_back(spare.record);
      } else if (fullest) {
        dropOldest(*fullest, doomed);
      } else {
        // What is left is being delivered on other connections.
        ++ring.dropped;
        fits = false;
      }
    }
    if (fits) {
      held_ += extra;
    } else if (taken.record) {
      ring.spares.push_back(taken);
      ring.spare_bytes += taken.bytes;
    }
  }
  for (void* r : doomed) deleteRecord(r);
  if (!fits) {
    const std::string why =
        bytes > budget ? quarn::sprintf("larger than the port's whole budget of %zu bytes (ports.buffer_bytes)", budget)
                       : quarn::sprintf(
                             "the samples being delivered on other connections hold the port's budget of "
                             "%zu bytes (ports.buffer_bytes)",
                             budget);
    log_.write(RTC::Logger::RTL_WARN, quarn::sprintf("%s: dropped a sample of %zu bytes on connection %s: %s",
                                                     fullName().c_str(), bytes, ring.info.name.c_str(), why.c_str()));
    return false;
  }
  if (!taken.record) taken.record = newRecord();
  taken.bytes = std::max(taken.bytes, bytes);
  *slot = taken;
  return true;
}

void InPortBase::unreserve(Stored slot) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ -= slot.bytes;
  }
  deleteRecord(slot.record);
}

void InPortBase::dropOldest(Ring& ring, std::vector<void*>& doomed) {
  const Stored oldest = ring.unread.front();
  ring.unread.pop_front();
  ring.unread_bytes -= oldest.bytes;
  ++ring.dropped;
  if (oldest.record == ring.notifying) {
    // Its listeners still look at it: its delivery recycles it.
    ring.notifying_taken = true;
  } else {
    doomed.push_back(oldest.record);
    held_ -= oldest.bytes;
  }
}

void InPortBase::recycle(Ring& ring, Stored stored, std::vector<void*>& doomed) {
  if (ring.spares.size() < kSparesKept && held_ <= g_port_bytes) {
    ring.spare_bytes += stored.bytes;
    ring.spares.push_back(stored);
  } else {
    doomed.push_back(stored.record);
    held_ -= stored.bytes;
  }
}

void InPortBase::store(Ring& ring, Stored stored) {
  std::vector<void*> doomed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ring.unread.size() >= kBufferLength) {
      const Stored oldest = ring.unread.front();
      ring.unread.pop_front();
      ring.unread_bytes -= oldest.bytes;
      ++ring.dropped;
      // A full buffer lends the record of the sample it drops to the next
      // one rather than free and allocate per sample.
      recycle(ring, oldest, doomed);
    }
    ring.unread.push_back(stored);
    ring.unread_bytes += stored.bytes;
    ring.notifying = stored.record;
    ring.notifying_bytes = stored.bytes;
    ring.notifying_taken = false;
  }
  for (void* r : doomed) deleteRecord(r);
}

void InPortBase::release(Ring& ring) {
  std::vector<void*> doomed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ring.notifying && ring.notifying_taken && !ring.closed) {
      recycle(ring, Stored{ring.notifying, ring.notifying_bytes}, doomed);
    } else if (ring.notifying && ring.notifying_taken) {
      doomed.push_back(ring.notifying);
      held_ -= ring.notifying_bytes;
    }
    ring.notifying = nullptr;
    ring.notifying_taken = false;
  }
  for (void* r : doomed) deleteRecord(r);
}

void InPortBase::notify(const RTC::ConnectorInfo& info, const void* record) {
  std::vector<RTC::ConnectorDataListener*> listeners;
  {
    std::lock_guard<std::mutex> lock(listener_mutex_);
    for (auto& entry : listeners_) listeners.push_back(entry.first);
  }
  if (listeners.empty()) return;
  // Listeners get the record itself; the encoded bytes are made only for a
  // listener that wants them.
  cdrMemoryStream stream;
  auto encode = [&]() {
    stream.rewindPtrs();
    encodeRecord(record, stream);
    return EncodedSample{stream.bufPtr(), stream.bufSize(), omni::myByteOrder != 0};
  };
  for (auto* listener : listeners) {
    std::string failure;
    try {
      listener->onRecord(info, record, type_, encode);
      continue;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (const CORBA::Exception& e) {
      failure = "CORBA " + std::string(e._name());
    } catch (...) {
      failure = "unknown exception";
    }
    log_.write(RTC::Logger::RTL_ERROR,
               quarn::sprintf("%s: data listener failed: %s", fullName().c_str(), failure.c_str()));
    reportFault();
  }
}

bool InPortBase::deliverRecord(const std::string& connection_id, const void* record) {
  std::shared_ptr<Ring> ring = findRing(connection_id);
  if (!ring) return false;
  std::lock_guard<std::mutex> turn(ring->delivery);
  if (ring->closed) return false;  // dropped while this delivery waited
  Stored slot;
  if (!reserve(*ring, measure(record), &slot)) return true;  // dropped and counted; the connection stays
  copyRecord(slot.record, record);
  store(*ring, slot);
  // The writer's record stays put while it writes: the listeners see it.
  release(*ring);
  notify(ring->info, record);
  return true;
}

void InPortBase::dropped(std::size_t size, const std::string& why) {
  log_.write(RTC::Logger::RTL_WARN,
             quarn::sprintf("%s: dropped a malformed sample of %zu bytes (%s)", fullName().c_str(), size, why.c_str()));
}

bool InPortBase::deliverEncoded(const std::string& connection_id, const void* data, std::size_t size,
                                bool little_endian) {
  std::string malformed;
  if (!check_->check(data, size, little_endian, &malformed)) {
    dropped(size, malformed);
    return false;
  }
  return deliverFilled(connection_id, size, [&](void* record) {
    CdrBlockInput in(data, size, little_endian);
    decodeRecord(record, in);
    return in.remaining() == 0 ? std::string() : std::to_string(in.remaining()) + " bytes left after the record";
  });
}

bool InPortBase::deliverSplit(const std::string& connection_id, const void* head, std::size_t head_size,
                              bool little_endian, _CORBA_Unbounded_Sequence_Octet& body) {
  const std::size_t size = head_size + body.length();
  if (splitHead() == 0) {
    dropped(size, "the record of this port does not travel in two parts");
    return false;
  }
  if (head_size != splitHead()) {
    dropped(size, quarn::sprintf("a head of %zu bytes where %zu belong", head_size, splitHead()));
    return false;
  }
  return deliverFilled(connection_id, size, [&](void* record) {
    CdrBlockInput in(head, head_size, little_endian);
    try {
      adoptSplit(record, in, body);
    } catch (const CORBA::SystemException&) {
      return std::string("the head's count is not the body's");
    }
    return std::string();
  });
}

bool InPortBase::deliverFilled(const std::string& connection_id, std::size_t size,
                               const std::function<std::string(void*)>& fill, const std::function<bool()>* intact,
                               bool* stale) {
  std::shared_ptr<Ring> ring = findRing(connection_id);
  if (!ring) return false;
  std::lock_guard<std::mutex> turn(ring->delivery);
  if (ring->closed) return false;  // dropped while this delivery waited
  // Filled outside the buffer, so that a malformed sample leaves the buffer
  // as it was.
  Stored slot;
  if (!reserve(*ring, size, &slot)) return true;  // dropped and counted; the connection stays
  std::string failure;
  try {
    failure = fill(slot.record);
  } catch (const CORBA::SystemException& e) {
    failure = e._name();
  } catch (const std::bad_alloc&) {
    failure = "out of memory";
  }
  if (!failure.empty()) {
    unreserve(slot);
    dropped(size, failure);
    return false;
  }
  if (intact && !(*intact)()) {
    unreserve(slot);
    countLost(connection_id, size, "its bytes changed while they were copied");
    if (stale) *stale = true;
    return true;
  }
  store(*ring, slot);
  notify(ring->info, slot.record);
  release(*ring);
  return true;
}

InPortBase::Copied InPortBase::deliverCopied(const std::string& connection_id, const void* head, std::size_t head_size,
                                             bool little_endian, const void* body, std::size_t body_size,
                                             const std::function<bool()>& intact) {
  const std::size_t size = head_size + body_size;
  if (splitHead() == 0) {
    dropped(size, "the record of this port does not travel in two parts");
    return Copied::Malformed;
  }
  if (head_size != splitHead()) {
    dropped(size, quarn::sprintf("a head of %zu bytes where %zu belong", head_size, splitHead()));
    return Copied::Malformed;
  }
  if (body_size > 0xffffffffu) {
    dropped(size, "a body longer than a sequence holds");
    return Copied::Malformed;
  }
  bool stale = false;
  const bool taken = deliverFilled(
      connection_id, size,
      [&](void* record) {
        CdrBlockInput in(head, head_size, little_endian);
        // A body that does not own its buffer: the record copies it.
        const auto length = static_cast<CORBA::ULong>(body_size);
        _CORBA_Unbounded_Sequence_Octet bytes(length, length, static_cast<CORBA::Octet*>(const_cast<void*>(body)),
                                              false);
        try {
          adoptSplit(record, in, bytes);
        } catch (const CORBA::SystemException&) {
          return std::string("the head's count is not the body's");
        }
        return std::string();
      },
      &intact, &stale);
  if (stale) return Copied::Stale;
  return taken ? Copied::Taken : Copied::Malformed;
}

void InPortBase::countLost(const std::string& connection_id, std::size_t size, const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& r : rings_) {
      if (r->info.id == connection_id) ++r->dropped;
    }
  }
  log_.write(RTC::Logger::RTL_WARN,
             quarn::sprintf("%s: a sample of %zu bytes lost on its way: %s", fullName().c_str(), size, why.c_str()));
}

bool InPortBase::takeOldest(void* to) {
  std::vector<void*> doomed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (rings_.empty()) return false;
    Ring& r = *rings_.front();
    if (r.unread.empty()) return false;
    Stored oldest = r.unread.front();
    r.unread.pop_front();
    r.unread_bytes -= oldest.bytes;
    if (oldest.record == r.notifying) {
      // Its listeners may still look at it: copied, and recycled by its
      // delivery.
      copyRecord(to, oldest.record);
      r.notifying_taken = true;
    } else {
      // The reader's record, handed over, is what the buffer keeps now.
      if (moveRecord(to, oldest.record)) {
        const std::size_t bytes = measure(oldest.record);
        held_ = held_ - oldest.bytes + bytes;
        oldest.bytes = bytes;
      } else {
        copyRecord(to, oldest.record);
      }
      recycle(r, oldest, doomed);
    }
  }
  for (void* rec : doomed) deleteRecord(rec);
  return true;
}

void InPortBase::addConnectorDataListener(RTC::ConnectorDataListenerType, RTC::ConnectorDataListener* listener,
                                          bool autoclean) {
  if (!listener) return;
  std::lock_guard<std::mutex> lock(listener_mutex_);
  listeners_.emplace_back(listener, autoclean);
}

OutPortBase::OutPortBase(const std::string& name, DataType type)
    : PortBase(name, Direction::Out), type_(std::move(type)), pool_(std::make_shared<EncodingPool>()) {}

OutPortBase::~OutPortBase() {
  // How long queued samples may take to leave when the port goes.
  constexpr double kLastWords_s = 1.0;
  std::vector<std::shared_ptr<DataSink>> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    all.swap(sinks_);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kLastWords_s);
  for (const auto& sink : all) {
    const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left > 0 && !sink->lost()) sink->waitIdle(left);
  }
  for (const auto& sink : all) sink->close();
  for (const auto& sink : all) sink->join();
  reapRetired(true);
}

bool OutPortBase::addSink(std::shared_ptr<DataSink> sink, std::string* message) {
  reapRetired(false);
  const std::size_t most = portLimits().connections_per_port;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& s : sinks_) {
    if (s->connectionId() == sink->connectionId()) {
      if (message) *message = fullName() + " has a connection " + sink->connectionId() + " already";
      return false;
    }
  }
  if (sinks_.size() >= most) {
    if (message) {
      *message = fullName() + " has " + std::to_string(sinks_.size()) +
                 " connections, as many as it takes "
                 "(ports.connections_max)";
    }
    return false;
  }
  sinks_.push_back(std::move(sink));
  return true;
}

bool OutPortBase::removeSink(const std::string& connection_id) {
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
      if ((*it)->connectionId() == connection_id) {
        (*it)->close();
        retired_.push_back(*it);
        sinks_.erase(it);
        found = true;
        break;
      }
    }
  }
  reapRetired(false);
  return found;
}

void OutPortBase::reapRetired(bool wait) {
  std::vector<std::shared_ptr<DataSink>> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = retired_.begin(); it != retired_.end();) {
      if (wait || (*it)->finished()) {
        ended.push_back(*it);
        it = retired_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& sink : ended) sink->join();
}

std::vector<std::shared_ptr<DataSink>> OutPortBase::sinks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sinks_;
}

std::size_t OutPortBase::heldBytes() const { return pool_->held(); }

SharedSample OutPortBase::encodeWithin(const void* record, const std::vector<std::shared_ptr<DataSink>>& targets,
                                       std::string* message) {
  const std::size_t budget = g_port_bytes;
  // Gives the ORB's code sets, then takes the head of a timed byte sequence.
  cdrMemoryStream head;
  if (head.TCS_C() == nullptr) throw CORBA::BAD_INV_ORDER();  // no ORB: nothing to send bytes to
  cdrCountingStream counter(head.TCS_C(), head.TCS_W(), 0);
  encodeRecord(record, counter);
  const std::size_t bytes = counter.total();
  if (bytes > budget) {
    *message = quarn::sprintf(
        "a sample of %zu bytes is larger than the port's whole budget of %zu bytes "
        "(ports.buffer_bytes); dropped",
        bytes, budget);
    return nullptr;
  }
  // A timed byte sequence goes into the port's shared memory: its stamp and
  // count as CDR, then its bytes.
  const void* body = nullptr;
  std::size_t body_size = 0;
  const bool shared = encodeSplit(record, head, &body, &body_size) && head.bufSize() == splitHead() &&
                      head.bufSize() + body_size == bytes;
  unsigned char* block = nullptr;
  std::uint64_t stamp = 0;
  std::unique_ptr<CdrOutput> stream;
  auto take = [&]() {
    if (shared) {
      bool no_room = false;
      std::string why;
      block = pool_->takeShared(bytes, budget, &no_room, &stamp, &why);
      if (!why.empty()) {
        log_.write(RTC::Logger::RTL_INFO, fullName() + ": samples go through the ORB only: " + why);
      }
      if (block || no_room) return;
    }
    stream = pool_->take(bytes, budget);
  };
  take();
  // No room: the oldest sample that waits and that no call is sending goes
  // from every queue, which frees its buffer. Each round drops one or finds
  // none; a sample that a sender took meanwhile is passed over next round.
  const std::size_t most_rounds = pool_->live().size() + targets.size() + 1;
  for (std::size_t rounds = 0; !block && !stream && rounds < most_rounds; ++rounds) {
    std::vector<const EncodedSample*> sending;
    for (const auto& sink : targets) sending.push_back(sink->sending());
    const EncodedSample* victim = nullptr;
    for (const EncodedSample* sample : pool_->live()) {
      if (std::find(sending.begin(), sending.end(), sample) == sending.end()) {
        victim = sample;
        break;
      }
    }
    if (!victim) break;
    for (const auto& sink : targets) sink->dropWaiting(victim);
    take();
  }
  if (!block && !stream) {
    *message = quarn::sprintf(
        "the samples in calls to slow peers hold the port's budget of %zu bytes "
        "(ports.buffer_bytes); dropped",
        budget);
    return nullptr;
  }
  if (block) {
    std::memcpy(block, head.bufPtr(), head.bufSize());
    if (body_size > 0) streamBlock(block + head.bufSize(), body, body_size);
    return pool_->shareBlock(block, bytes, stamp);
  }
  const std::size_t counted = stream->capacity();
  try {
    stream->rewindPtrs();
    encodeRecord(record, *stream);
  } catch (...) {
    pool_->discard(counted);
    throw;
  }
  return pool_->share(std::move(stream), counted);
}

bool OutPortBase::writeRecord(const void* record) {
  const auto targets = sinks();
  if (targets.empty()) return true;

  std::lock_guard<std::mutex> writing(write_mutex_);
  // The bytes are made only if some connection leaves the process, once.
  SharedSample encoded;
  bool tried = false;
  std::string refused;
  auto encode = [&](std::string* message) -> SharedSample {
    if (!tried) {
      tried = true;
      try {
        encoded = encodeWithin(record, targets, &refused);
      } catch (const CORBA::Exception& e) {
        refused = "cannot encode the record: " + describe(e);
      } catch (const std::exception& e) {
        refused = std::string("cannot encode the record: ") + e.what();
      }
    }
    if (!encoded && message) *message = refused;
    return encoded;
  };
  const OutgoingSample sample{record, encode};
  // Senders that wait wake while the record is encoded, not after.
  for (const auto& sink : targets) sink->expect();
  bool all_ok = true;
  for (const auto& sink : targets) {
    DataSink::Result result;
    std::string why;
    try {
      result = sink->put(sample);
      if (result != DataSink::Result::Ok) why = sink->lastError();
    } catch (const std::exception& e) {
      result = DataSink::Result::Failed;
      why = e.what();
    } catch (const CORBA::Exception& e) {
      result = DataSink::Result::Failed;
      why = describe(e);
    } catch (...) {
      result = DataSink::Result::Failed;
      why = "unknown exception";
    }
    if (result == DataSink::Result::Ok) {
      if (sink->lost()) all_ok = false;
      continue;
    }
    all_ok = false;
    const RTC::ConnectorInfo& info = sink->info();
    if (result == DataSink::Result::Gone) {
      // Writes racing the drop see the sink too: one of them tells.
      if (removeSink(info.id)) {
        log_.write(RTC::Logger::RTL_WARN,
                   quarn::sprintf("%s: peer %s is gone%s%s; connection %s dropped", fullName().c_str(),
                                  info.in_port.c_str(), why.empty() ? "" : ": ", why.c_str(), info.name.c_str()));
      }
    } else {
      log_.write(RTC::Logger::RTL_WARN,
                 quarn::sprintf("%s: peer %s did not take a sample on connection %s%s%s", fullName().c_str(),
                                info.in_port.c_str(), info.name.c_str(), why.empty() ? "" : ": ", why.c_str()));
    }
  }
  return all_ok;
}

namespace {

// A connection to an in-port of this process: the record is copied straight
// into the in-port's buffer.
class LocalSink : public DataSink {
 public:
  LocalSink(InPortBase& in, RTC::ConnectorInfo info) : in_(in), info_(std::move(info)) {}
  Result put(const OutgoingSample& sample) override {
    return transport(in_).deliverRecord(info_.id, sample.record) ? Result::Ok : Result::Gone;
  }
  const RTC::ConnectorInfo& info() const override { return info_; }

 private:
  InPortBase& in_;
  RTC::ConnectorInfo info_;
};

}  // namespace

std::shared_ptr<DataSink> makeLocalSink(InPortBase& in, const RTC::ConnectorInfo& info) {
  return std::make_shared<LocalSink>(in, info);
}

std::string connectLocal(OutPortBase& out, InPortBase& in, const std::string& name, std::string* message) {
  if (out.dataType().repository_id != in.dataType().repository_id) {
    if (message) {
      *message = "data types differ: " + out.fullName() + " sends " + out.dataType().repository_id + ", " +
                 in.fullName() + " takes " + in.dataType().repository_id;
    }
    return {};
  }
  RTC::ConnectorInfo info;
  info.id = newConnectionId();
  info.name = name.empty() ? info.id : name;
  info.out_port = out.fullName();
  info.in_port = in.fullName();
  if (!transport(in).addConnection(info, nullptr, message)) return {};
  if (!transport(out).addSink(makeLocalSink(in, info), message)) {
    transport(in).removeConnection(info.id);
    return {};
  }
  return info.id;
}

bool disconnect(OutPortBase& out, InPortBase& in, const std::string& connection_id) {
  const bool a = transport(out).removeSink(connection_id);
  const bool b = transport(in).removeConnection(connection_id);
  return a || b;
}

}  // namespace morlet
