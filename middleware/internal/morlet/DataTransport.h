// The transport half of the data ports (morlet/DataPort.h): how connections
// are made, fed and watched. The manager, the remote connections, the
// control tools and the middleware's tests use it; components never do.
//
// An out-port holds one DataSink per connection: a LocalSink copies the
// record straight into an in-port of this process, a remote sink encodes it
// for a sender of its own. An in-port holds one buffer per connection and
// takes samples through deliverRecord (this process), deliverEncoded and
// deliverSplit (other processes). InPortTransport and OutPortTransport give
// these parts of a port to whoever makes and feeds its connections:
//
//   morlet::transport(in).deliverEncoded(id, data, size, little_endian);
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "morlet/DataPort.h"

namespace morlet {

// An encoded record that stays valid as long as someone holds it.
using SharedSample = std::shared_ptr<const EncodedSample>;

// Where an encoded sample lies in a segment of System V shared memory that
// a reader on this machine can attach (see the middleware's SharedArena):
// the segment's id, the number its first bytes hold, the sample's offset
// in it, and the stamp of its block.
struct SharedPlace {
  int segment = -1;
  std::uint64_t check = 0;
  std::size_t offset = 0;
  // The stamp of the sample's block (never 0), which a reader finds at the
  // block's start while the block holds this sample.
  std::uint64_t stamp = 0;
};

// Limits that every port of the process applies.
struct PortLimits {
  // The byte budget of one port as a whole (see morlet/DataPort.h): 16 MiB
  // holds 18 camera frames of 921,600 bytes. A sample larger than this
  // never gets through the port.
  std::size_t port_bytes = std::size_t{16} << 20;
  // Connections that one port takes.
  std::size_t connections_per_port = 32;
};
void setPortLimits(const PortLimits& limits);
PortLimits portLimits();

// One sample on its way out of an out-port, in the forms a connection may
// want it.
struct OutgoingSample {
  const void* record;  // a record of the port's type
  // Its CDR bytes (alignment origin at the first byte), made at most once
  // per write and shared by every connection that sends bytes; null, and
  // why in `message`, when the port's budget has no room for them (the sample
  // is then dropped for every such connection).
  std::function<SharedSample(std::string* message)> encoded;
};

// A receiving end of one connection, held by an out-port.
class DataSink {
 public:
  virtual ~DataSink() = default;
  // Ok: taken (delivered, or queued for delivery). Gone: the receiving end
  // no longer exists, the connection is to go. Failed: this sample was not
  // taken, the connection stays.
  enum class Result { Ok, Gone, Failed };
  // A sample is about to be put, once the writer has encoded it: a sender
  // that waits for samples may start waking now.
  virtual void expect() {}
  // Takes one sample; never waits on a peer in another process.
  virtual Result put(const OutgoingSample& sample) = 0;
  // What the last failed put met, for the log.
  virtual std::string lastError() const { return {}; }
  // The connection: its id, name and both ports' full names.
  virtual const RTC::ConnectorInfo& info() const = 0;
  const std::string& connectionId() const { return info().id; }

  // True while the peer does not answer: samples wait for it, the oldest
  // dropped when the queue is full.
  virtual bool lost() const { return false; }
  // Whoever watches the peer saw it not answer (true) or answer (false).
  virtual void setLost(bool lost) { (void)lost; }
  // Samples taken but never delivered (dropped from a full queue), or not
  // taken for want of room in the port's budget.
  virtual std::uint64_t dropped() const { return 0; }
  // The encoded sample whose call is in progress, if any.
  virtual const EncodedSample* sending() const { return nullptr; }
  // Drops `sample` if it waits to be sent, counted as dropped; true if it
  // did.
  virtual bool dropWaiting(const EncodedSample* sample) {
    (void)sample;
    return false;
  }
  // Waits until every sample taken has been delivered or dropped; false
  // when `timeout_s` seconds pass first.
  virtual bool waitIdle(double timeout_s) {
    (void)timeout_s;
    return true;
  }
  // Stops taking samples and asks a sender to end after its call in
  // progress; returns at once.
  virtual void close() {}
  // True once nothing runs for this sink any more (join() returns at once).
  virtual bool finished() const { return true; }
  // Waits until the sender has ended; call close() first.
  virtual void join() {}
};

// The connections of an in-port and the deliveries into them.
class InPortTransport {
 public:
  explicit InPortTransport(InPortBase& port) : port_(port) {}

  // Bytes of the records the port holds, for all its connections together.
  std::size_t heldBytes() const { return port_.heldBytes(); }

  // Adds a connection with a buffer of its own. Refuses (returns false, and
  // says why in `message`) a connection id already present, or one more than
  // the port limit. `keep` lives as long as the connection (the remote
  // end's receiver).
  bool addConnection(const RTC::ConnectorInfo& info, std::shared_ptr<void> keep = nullptr,
                     std::string* message = nullptr) {
    return port_.addConnection(info, std::move(keep), message);
  }
  // Drops a connection and its buffer; false if there was none.
  bool removeConnection(const std::string& id) { return port_.removeConnection(id); }
  std::vector<RTC::ConnectorInfo> connections() const { return port_.connections(); }
  // Unread samples in a connection's buffer (0 for an unknown id).
  std::size_t unread(const std::string& id) const { return port_.unread(id); }
  // Unread samples a connection's buffer pushed out to make room.
  std::uint64_t dropped(const std::string& id) const { return port_.dropped(id); }
  // The writer of a connection does not answer (true) or answers (false).
  void setLost(const std::string& id, bool lost) { port_.setLost(id, lost); }
  bool lost(const std::string& id) const { return port_.lost(id); }

  // Deliveries into one connection's buffer. Each fires the listeners.
  // A record of this port's type, from a port in this process.
  bool deliverRecord(const std::string& connection_id, const void* record) {
    return port_.deliverRecord(connection_id, record);
  }
  // Encoded bytes, from another process: every remote sample comes in
  // here. A malformed or truncated sample is dropped with a warning and
  // returns false.
  bool deliverEncoded(const std::string& connection_id, const void* data, std::size_t size, bool little_endian) {
    return port_.deliverEncoded(connection_id, data, size, little_endian);
  }
  // A timed byte sequence from another process in two parts (see
  // splitHead()): `head` the encoded stamp and count, `body` the elements.
  // The record takes over the body's buffer when the body owns it (and
  // leaves `body` empty), else copies it. A head that does not fit, or a
  // port whose record is not such a sequence, drops the sample with a
  // warning and returns false.
  bool deliverSplit(const std::string& connection_id, const void* head, std::size_t head_size, bool little_endian,
                    _CORBA_Unbounded_Sequence_Octet& body) {
    return port_.deliverSplit(connection_id, head, head_size, little_endian, body);
  }
  // The same with the body copied from memory that its writer may take
  // back and fill again meanwhile (shared memory): once the record is
  // filled, `intact` says whether the bytes copied were still the sample's
  // all along; if not, the sample is dropped and counted on the connection
  // as lost (Stale). Malformed: as deliverSplit's false.
  using Copied = InPortBase::Copied;
  Copied deliverCopied(const std::string& connection_id, const void* head, std::size_t head_size, bool little_endian,
                       const void* body, std::size_t body_size, const std::function<bool()>& intact) {
    return port_.deliverCopied(connection_id, head, head_size, little_endian, body, body_size, intact);
  }
  // Counts a sample of a connection lost on its way (shown as dropped), and
  // logs why.
  void countLost(const std::string& connection_id, std::size_t size, const std::string& why) {
    port_.countLost(connection_id, size, why);
  }
  // The size of the head that deliverSplit() takes; 0 when the port's
  // record is not a timed byte sequence.
  std::size_t splitHead() const { return port_.splitHead(); }

 private:
  InPortBase& port_;
};

// The connections of an out-port.
class OutPortTransport {
 public:
  explicit OutPortTransport(OutPortBase& port) : port_(port) {}

  // Refuses (false, and says why in `message`) a connection id already
  // present, or one more than the port limit.
  bool addSink(std::shared_ptr<DataSink> sink, std::string* message = nullptr) {
    return port_.addSink(std::move(sink), message);
  }
  // Drops a connection; its sender ends after the call it is making.
  bool removeSink(const std::string& connection_id) { return port_.removeSink(connection_id); }
  std::vector<std::shared_ptr<DataSink>> sinks() const { return port_.sinks(); }
  // Bytes of the encoded samples the port holds for other processes
  // (waiting, being sent, or buffers kept for the next write).
  std::size_t heldBytes() const { return port_.heldBytes(); }
  // Where a connection to another process splits an encoded sample: the
  // bytes before a timed byte sequence's elements, which travel apart from
  // them; 0 for every other record.
  std::size_t splitHead() const { return port_.splitHead(); }

 private:
  OutPortBase& port_;
};

inline InPortTransport transport(InPortBase& port) { return InPortTransport(port); }
inline OutPortTransport transport(OutPortBase& port) { return OutPortTransport(port); }

// Joins an out-port and an in-port of this process. Both must carry the
// same record type (same repository id). Returns an empty string and sets
// `message` when refused; else the connection id.
std::string connectLocal(OutPortBase& out, InPortBase& in, const std::string& name, std::string* message);
bool disconnect(OutPortBase& out, InPortBase& in, const std::string& connection_id);
// The sending end of a connection to an in-port of this process whose
// buffer for `info.id` exists already.
std::shared_ptr<DataSink> makeLocalSink(InPortBase& in, const RTC::ConnectorInfo& info);

std::string newConnectionId();

}  // namespace morlet
