// Typed data ports: RTC::InPort<T> and RTC::OutPort<T>, each bound to a
// record of the component, and the data listeners of an in-port.
//
// An out-port sends its record on every connection. A connection inside one
// process copies the record straight into the in-port's buffer, on the
// writer's thread. A connection to another process encodes the record once
// per write (CDR) and hands it to a sender of the connection's own, which
// makes the call: a slow, stopped or unreachable peer delays only its own
// connection, never the writer. A stamp with one sequence of bytes (a
// camera frame) travels as its encoded stamp and its bytes apart, so that
// the far in-port keeps the buffer the bytes arrive in. A sender queues at
// most 64 samples and 4 MiB (its newest sample whatever its size); when
// full, its oldest sample is dropped, counted and logged.
// Each connection of an in-port has its own buffer of 64 samples; when it
// is full, the oldest unread sample is dropped, so the newest data always
// gets in. isNew, isEmpty and read look at the first connection only.
//
// Port memory is bounded by a byte budget per port, whatever the number of
// its connections and the size of its samples (the manager's
// ports.buffer_bytes). An in-port's records (unread samples of all its
// connections, records kept for reuse, the sample being delivered) stay
// within it: room for a sample is made by freeing records kept for reuse,
// then by dropping the oldest unread samples of the connection that holds
// the most, the first connection's last. An out-port's encoded samples for
// other processes (waiting in the senders' queues, in calls in progress,
// buffers kept for the next write) stay within it too: room is made by
// dropping the oldest sample that waits and that no call is sending. A
// sample that does not fit, and every sample larger than the whole budget,
// is dropped before any memory is taken for it, counted on its connection
// (the control tool shows the count) and told in a warning. A sample whose
// bytes are being received or written besides is the only memory outside the
// budget.
//
// Components include their revision's "Records.h", which brings the
// generated records and this header. How connections are made and fed (the
// manager, the control tools and the middleware's tests) is in the
// middleware's internal header morlet/DataTransport.h.
#pragma once

#include <omniORB4/CORBA.h>

#include "MorletDataTypes.hh"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "morlet/Logger.h"

// An Any that lives in the global namespace, so that inserting a record into
// it finds the generated insertion operator (also global) by argument-
// dependent lookup where a port template is used, whatever order the
// headers came in.
struct morlet_detail_RecordAny : CORBA::Any {};

namespace morlet {

class RecordCheck;

// The name and repository id of a record type, from its type code: the name
// is what a port announces as its data type ("TimedVelocity"), the
// repository id what tells two types of one name apart.
struct DataType {
  std::string name;
  std::string repository_id;
  CORBA::TypeCode_var type_code;  // what the port tool reads and writes records by
};

template <class T>
DataType dataTypeOf() {
  T record;
  ::morlet_detail_RecordAny any;
  any <<= record;
  CORBA::TypeCode_var tc = any.type();
  return DataType{tc->name(), tc->id(), tc};
}

// One encoded record, made once per write and shared by every connection
// that needs bytes. The bytes belong to whoever made it.
struct SharedPlace;
struct EncodedSample {
  const void* data = nullptr;
  std::size_t size = 0;
  bool little_endian = true;
  // Where the bytes lie in memory that readers of this machine can share
  // (see morlet/DataTransport.h); null when they lie in this process only.
  const SharedPlace* shared = nullptr;
};

namespace detail {
// Decodes one record's CDR bytes with `decode`, counts weighed in 64 bits
// against the bytes given; CORBA::MARSHAL when they do not hold a record.
void decodeSample(const void* data, std::size_t size, bool little_endian,
                  const std::function<void(cdrStream&)>& decode);
}  // namespace detail

}  // namespace morlet

namespace RTC {

// What a listener learns of the connection that delivered a sample.
struct ConnectorInfo {
  std::string name;  // the connection's name, as the control tool made it
  std::string id;    // unique connection id
  std::string in_port;
  std::string out_port;
};

// Events for which an in-port calls its data listeners. Only the buffer
// write is raised: after every sample written into a connection's buffer,
// whatever the component's lifecycle state.
enum ConnectorDataListenerType { ON_BUFFER_WRITE = 0 };

// A listener on encoded samples: the bytes of one record in CDR.
class ConnectorDataListener {
 public:
  virtual ~ConnectorDataListener() = default;
  // `little_endian` tells the byte order of `data`.
  virtual void operator()(const ConnectorInfo& info, const void* data, std::size_t size, bool little_endian) = 0;

  // Called by the in-port with a sample of the port's record type `type`.
  // This form encodes it and calls the byte form; a typed listener of the
  // same type takes the record as it is.
  virtual void onRecord(const ConnectorInfo& info, const void* record, const morlet::DataType& type,
                        const std::function<morlet::EncodedSample()>& encode) {
    (void)record;
    (void)type;
    const morlet::EncodedSample bytes = encode();
    (*this)(info, bytes.data, bytes.size, bytes.little_endian);
  }
};

// A listener on decoded samples of record type T. The encoded form decodes
// the bytes and calls the typed operator.
template <class T>
class ConnectorDataListenerT : public ConnectorDataListener {
 public:
  void operator()(const ConnectorInfo& info, const void* data, std::size_t size, bool little_endian) override {
    T sample;
    morlet::detail::decodeSample(data, size, little_endian, [&sample](cdrStream& in) { sample <<= in; });
    (*this)(info, static_cast<const T&>(sample));
  }
  virtual void operator()(const ConnectorInfo& info, const T& data) = 0;

  void onRecord(const ConnectorInfo& info, const void* record, const morlet::DataType& type,
                const std::function<morlet::EncodedSample()>& encode) override {
    static const morlet::DataType mine = morlet::dataTypeOf<T>();
    if (type.repository_id == mine.repository_id) {
      (*this)(info, *static_cast<const T*>(record));
    } else {
      ConnectorDataListener::onRecord(info, record, type, encode);
    }
  }
};

class DataFlowComponentBase;

}  // namespace RTC

namespace morlet {

namespace detail {

// Records made of a stamp `tm` and a sequence `data` of numbers (the timed
// sequences: a camera frame is an RTC::TimedOctetSeq): they are copied with
// one block copy and read by handing the sequence's buffer over, where
// omniORB's assignment copies element by element. wholeTimedSequence()
// checks, from the type code, that the record has no other member.
template <class T, class = void>
struct TimedSequence : std::false_type {};
template <class T>
struct TimedSequence<T, std::void_t<decltype(std::declval<T&>().tm), decltype(std::declval<T&>().data.get_buffer()),
                                    decltype(std::declval<T&>().data.replace(0, 0, nullptr, true))>>
    : std::is_arithmetic<std::remove_pointer_t<decltype(std::declval<T&>().data.get_buffer())>> {};

bool wholeTimedSequence(CORBA::TypeCode_ptr tc);

// The timed sequences of bytes (a camera frame): their elements travel to
// another process apart from the stamp, and the receiver keeps the buffer
// they arrive in. timedOctetSequence() checks the type code besides.
template <class T, class = void>
struct TimedOctets : std::false_type {};
template <class T>
struct TimedOctets<T, std::enable_if_t<TimedSequence<T>::value>>
    : std::is_same<std::remove_pointer_t<decltype(std::declval<T&>().data.get_buffer())>, CORBA::Octet> {};
bool timedOctetSequence(CORBA::TypeCode_ptr tc);

// The CDR bytes of a timed byte sequence before its elements (the stamp and
// the count): 0 for every other record.
template <class T>
std::size_t splitHeadOf(const DataType& type) {
  if constexpr (TimedOctets<T>::value) {
    if (!timedOctetSequence(type.type_code.in())) return 0;
    cdrMemoryStream stream;
    T empty;
    empty >>= stream;
    return stream.bufSize();
  }
  return 0;
}
// Copies `size` bytes with the speed that the block copy of encoded samples
// has (see the middleware's BlockCopy).
void copyBytes(void* to, const void* from, std::size_t size);

// Gives a sequence room for `n` elements whose old values do not matter: a
// buffer large enough is kept (a frame of the size before fills the same
// memory), one that must grow is replaced without copying its elements.
template <class Seq>
void sizeForOverwrite(Seq& seq, CORBA::ULong n) {
  if (n > seq.maximum()) seq.length(0);
  seq.length(n);
}

template <class T>
void copyTimedSequence(T& to, const T& from) {
  to.tm = from.tm;
  const CORBA::ULong n = from.data.length();
  sizeForOverwrite(to.data, n);
  if (n > 0) copyBytes(to.data.get_buffer(), from.data.get_buffer(), n * sizeof(*from.data.get_buffer()));
}

// Swaps the records' stamps and sequence buffers; false, nothing changed,
// when either sequence does not own its buffer.
template <class T>
bool swapTimedSequence(T& a, T& b) {
  if (!a.data.release() || !b.data.release()) return false;
  const CORBA::ULong a_max = a.data.maximum(), a_len = a.data.length();
  const CORBA::ULong b_max = b.data.maximum(), b_len = b.data.length();
  auto* a_buf = a.data.get_buffer(true);
  auto* b_buf = b.data.get_buffer(true);
  a.data.replace(b_max, b_len, b_buf, true);
  b.data.replace(a_max, a_len, a_buf, true);
  std::swap(a.tm, b.tm);
  return true;
}

}  // namespace detail

class PortBase {
 public:
  enum class Direction { In, Out, Service };

  PortBase(std::string name, Direction direction) : name_(std::move(name)), direction_(direction) {}
  virtual ~PortBase() = default;
  PortBase(const PortBase&) = delete;
  PortBase& operator=(const PortBase&) = delete;

  const std::string& name() const { return name_; }
  Direction direction() const { return direction_; }
  // Owner's instance name, set when the port is registered.
  const std::string& ownerName() const { return owner_; }
  void setOwnerName(const std::string& owner) { owner_ = owner; }
  // "<instance>.<port>"
  std::string fullName() const { return owner_.empty() ? name_ : owner_ + "." + name_; }

  // Called when an exception escapes code of the owner that the port runs
  // (a data listener, a servant): the owner treats it as an error.
  void setFaultHandler(std::function<void()> fault) { fault_ = std::move(fault); }

 protected:
  void reportFault() const {
    if (fault_) fault_();
  }

 private:
  std::string name_;
  Direction direction_;
  std::string owner_;
  std::function<void()> fault_;
};

// The transport half (morlet/DataTransport.h, internal to the middleware).
class DataSink;
class InPortTransport;
class OutPortTransport;
class NewestCommand;

class InPortBase : public PortBase {
 public:
  static constexpr std::size_t kBufferLength = 64;

  InPortBase(const std::string& name, DataType type);
  ~InPortBase() override;

  const DataType& dataType() const { return type_; }

  // Buffer state of the first connection.
  bool isNew() const;
  bool isEmpty() const;
  // Unread samples of the first connection: how many reads will still
  // find one, oldest first.
  std::size_t waiting() const;
  // Registers a listener; with `autoclean` the port deletes it.
  void addConnectorDataListener(RTC::ConnectorDataListenerType type, RTC::ConnectorDataListener* listener,
                                bool autoclean = true);

 protected:
  virtual void* newRecord() const = 0;
  virtual void deleteRecord(void* record) const = 0;
  virtual void copyRecord(void* to, const void* from) const = 0;
  // Moves `from` into `to` without copying its sequences, `from` taking
  // what `to` held; false when the record type cannot (the caller copies).
  virtual bool moveRecord(void* to, void* from) const {
    (void)to;
    (void)from;
    return false;
  }
  virtual void decodeRecord(void* to, cdrStream& in) const = 0;
  virtual void encodeRecord(const void* record, cdrStream& out) const = 0;
  // Reads a split sample's head from `head` into `to` and gives it the
  // body; throws CORBA::MARSHAL when the head's count is not the body's.
  virtual void adoptSplit(void* to, cdrStream& head, _CORBA_Unbounded_Sequence_Octet& body) const {
    (void)to;
    (void)head;
    (void)body;
    throw CORBA::MARSHAL();
  }

  // The size of the head of a sample that travels in two parts (a timed
  // byte sequence); 0 when the port's record is not such a sequence.
  virtual std::size_t splitHead() const { return 0; }

  // Moves the oldest unread sample of the first connection into `to`.
  bool takeOldest(void* to);
  // Drops every connection with its buffer; the typed port calls it from its
  // destructor, while the record operations still reach its type.
  void releaseAll();

 private:
  // The connections and deliveries, reached through InPortTransport
  // (morlet/DataTransport.h, which says what each does).
  friend class InPortTransport;
  // Counts the samples a full buffer pushed out.
  friend class NewestCommand;
  std::size_t heldBytes() const;
  bool addConnection(const RTC::ConnectorInfo& info, std::shared_ptr<void> keep, std::string* message);
  bool removeConnection(const std::string& id);
  std::vector<RTC::ConnectorInfo> connections() const;
  std::size_t unread(const std::string& id) const;
  std::uint64_t dropped(const std::string& id) const;
  void setLost(const std::string& id, bool lost);
  bool lost(const std::string& id) const;
  bool deliverRecord(const std::string& connection_id, const void* record);
  bool deliverEncoded(const std::string& connection_id, const void* data, std::size_t size, bool little_endian);
  bool deliverSplit(const std::string& connection_id, const void* head, std::size_t head_size, bool little_endian,
                    _CORBA_Unbounded_Sequence_Octet& body);

 public:
  // What became of a sample copied out of memory that its writer may take
  // back meanwhile (see InPortTransport::deliverCopied).
  enum class Copied { Taken, Malformed, Stale };

 private:
  Copied deliverCopied(const std::string& connection_id, const void* head, std::size_t head_size, bool little_endian,
                       const void* body, std::size_t body_size, const std::function<bool()>& intact);
  // Counts a sample of a connection that was lost on its way, and says so.
  void countLost(const std::string& connection_id, std::size_t size, const std::string& why);

  struct Ring;
  // A record of the port's type with the bytes it holds on to: the largest
  // sample it has held.
  struct Stored {
    void* record = nullptr;
    std::size_t bytes = 0;
  };
  std::shared_ptr<Ring> findRing(const std::string& connection_id) const;
  // A record to put the next sample of `ring` into, able to take `bytes`,
  // counted in the port's bytes from now on: room is made within the budget
  // by freeing records kept for reuse, then by dropping the oldest unread
  // samples of the connection that holds the most. False, the sample
  // dropped, counted and told, when it cannot fit; nothing is allocated then.
  bool reserve(Ring& ring, std::size_t bytes, Stored* slot);
  // Gives back a reserved record that was not filled.
  void unreserve(Stored slot);
  // Puts `stored` into the buffer (the oldest unread sample goes when the
  // connection holds 64) and marks it as the record the listeners look at;
  // the caller holds the ring's turn.
  void store(Ring& ring, Stored stored);
  // After the listeners: the record may be read or reused from now on.
  void release(Ring& ring);
  // Keeps a record that left the buffer for reuse, or frees it. Called
  // under `mutex_`; records to free go to `doomed`.
  void recycle(Ring& ring, Stored stored, std::vector<void*>& doomed);
  // Takes the oldest unread sample out of `ring`, counted as dropped. Called
  // under `mutex_`; a record to free goes to `doomed`.
  void dropOldest(Ring& ring, std::vector<void*>& doomed);
  void freeRing(Ring& ring);
  // The bytes a record of the port's type holds: its encoded size.
  std::size_t measure(const void* record);
  void notify(const RTC::ConnectorInfo& info, const void* record);
  // One remote sample of `size` bytes into a connection's buffer: `fill`
  // writes it into a record and returns why it could not (empty: it did).
  // With `intact`, asked once the record is filled: false drops the sample,
  // counted as lost (`*stale` set).
  bool deliverFilled(const std::string& connection_id, std::size_t size, const std::function<std::string(void*)>& fill,
                     const std::function<bool()>* intact = nullptr, bool* stale = nullptr);
  void dropped(std::size_t size, const std::string& why);

  DataType type_;
  // Weighs the counts of received bytes before they are decoded.
  std::shared_ptr<const RecordCheck> check_;
  bool has_sequences_;
  bool has_characters_;
  std::atomic<std::size_t> fixed_size_{0};  // of a record without sequences, once measured
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Ring>> rings_;
  // Bytes of every record the port holds: unread samples, records kept for
  // reuse, records being filled and records its listeners still look at.
  std::size_t held_ = 0;
  std::mutex listener_mutex_;
  std::vector<std::pair<RTC::ConnectorDataListener*, bool>> listeners_;
  RTC::Logger log_{"InPort"};
};

class EncodingPool;

class OutPortBase : public PortBase {
 public:
  OutPortBase(const std::string& name, DataType type);
  // Closes every connection. Samples still queued for other processes get a
  // short while to go (a component's last words on deactivation), unless
  // their peer does not answer.
  ~OutPortBase() override;

  const DataType& dataType() const { return type_; }

 protected:
  // Sends `record` on every connection: in this process straight into the
  // in-port's buffer, to other processes through the connections' senders.
  // A connection whose in-port is gone is dropped with a warning; a sample
  // refused is logged. False when some connection did not take the sample
  // or its peer does not answer.
  bool writeRecord(const void* record);
  virtual void encodeRecord(const void* record, cdrStream& out) const = 0;
  // Where a connection to another process splits an encoded sample: the
  // bytes before a timed byte sequence's elements, which travel apart from
  // them; 0 for every other record.
  virtual std::size_t splitHead() const { return 0; }
  // For a timed byte sequence: encodes the stamp and the count into `head`
  // and gives the elements; false for every other record.
  virtual bool encodeSplit(const void* record, cdrStream& head, const void** body, std::size_t* size) const {
    (void)record;
    (void)head;
    (void)body;
    (void)size;
    return false;
  }

 private:
  // The connections, reached through OutPortTransport
  // (morlet/DataTransport.h, which says what each does).
  friend class OutPortTransport;
  bool addSink(std::shared_ptr<DataSink> sink, std::string* message);
  bool removeSink(const std::string& connection_id);
  std::vector<std::shared_ptr<DataSink>> sinks() const;
  std::size_t heldBytes() const;
  // Joins the senders of dropped connections that have ended.
  void reapRetired(bool wait);
  // Encodes `record` within the port's budget, making room by dropping the
  // oldest sample that waits at `targets` and is sent by none; null, and
  // why in `message`, when it does not fit.
  std::shared_ptr<const EncodedSample> encodeWithin(const void* record,
                                                    const std::vector<std::shared_ptr<DataSink>>& targets,
                                                    std::string* message);

  DataType type_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<DataSink>> sinks_;
  std::vector<std::shared_ptr<DataSink>> retired_;  // closed; their senders may still run
  // Writes take turns on the encoding; encoded samples come from a pool of
  // buffers kept between writes.
  std::mutex write_mutex_;
  std::shared_ptr<EncodingPool> pool_;
  RTC::Logger log_{"OutPort"};
};

}  // namespace morlet

namespace RTC {

template <class T>
class InPort : public morlet::InPortBase {
 public:
  InPort(const char* name, T& record)
      : InPortBase(name, morlet::dataTypeOf<T>()),
        record_(record),
        timed_sequence_(morlet::detail::TimedSequence<T>::value &&
                        morlet::detail::wholeTimedSequence(dataType().type_code.in())),
        split_head_(morlet::detail::splitHeadOf<T>(dataType())) {}
  ~InPort() override { releaseAll(); }

  // Moves the oldest unread sample of the first connection into the bound
  // record and returns true; returns false, the record unchanged, if none.
  bool read() { return takeOldest(&record_); }

 protected:
  std::size_t splitHead() const override { return split_head_; }
  void* newRecord() const override { return new T(); }
  void deleteRecord(void* r) const override { delete static_cast<T*>(r); }
  void copyRecord(void* to, const void* from) const override {
    if constexpr (morlet::detail::TimedSequence<T>::value) {
      if (timed_sequence_) {
        morlet::detail::copyTimedSequence(*static_cast<T*>(to), *static_cast<const T*>(from));
        return;
      }
    }
    *static_cast<T*>(to) = *static_cast<const T*>(from);
  }
  bool moveRecord(void* to, void* from) const override {
    if constexpr (morlet::detail::TimedSequence<T>::value) {
      if (timed_sequence_) return morlet::detail::swapTimedSequence(*static_cast<T*>(to), *static_cast<T*>(from));
    }
    return false;
  }
  void decodeRecord(void* to, cdrStream& in) const override { *static_cast<T*>(to) <<= in; }
  void encodeRecord(const void* r, cdrStream& out) const override { *static_cast<const T*>(r) >>= out; }
  void adoptSplit(void* to, cdrStream& head, _CORBA_Unbounded_Sequence_Octet& body) const override {
    if constexpr (morlet::detail::TimedOctets<T>::value) {
      if (split_head_ > 0) {
        T& record = *static_cast<T*>(to);
        record.tm <<= head;
        CORBA::ULong count;
        count <<= head;
        if (count != body.length()) throw CORBA::MARSHAL();
        if (body.release()) {
          const CORBA::ULong maximum = body.maximum();
          record.data.replace(maximum, count, body.get_buffer(true), true);
        } else {
          morlet::detail::sizeForOverwrite(record.data, count);
          if (count > 0) morlet::detail::copyBytes(record.data.get_buffer(), body.get_buffer(), count);
        }
        return;
      }
    }
    InPortBase::adoptSplit(to, head, body);
  }

 private:
  T& record_;
  const bool timed_sequence_;
  const std::size_t split_head_;
};

template <class T>
class OutPort : public morlet::OutPortBase {
 public:
  OutPort(const char* name, T& record)
      : OutPortBase(name, morlet::dataTypeOf<T>()),
        record_(record),
        split_head_(morlet::detail::splitHeadOf<T>(dataType())) {}

  // Sends the bound record on every connection without waiting for any peer
  // in another process; false if some connection did not take it or its
  // peer does not answer (the sample waits for it).
  bool write() { return writeRecord(&record_); }
  bool write(const T& value) { return writeRecord(&value); }

 protected:
  std::size_t splitHead() const override { return split_head_; }
  void encodeRecord(const void* r, cdrStream& out) const override { *static_cast<const T*>(r) >>= out; }
  bool encodeSplit(const void* r, cdrStream& head, const void** body, std::size_t* size) const override {
    if constexpr (morlet::detail::TimedOctets<T>::value) {
      if (split_head_ > 0) {
        const T& record = *static_cast<const T*>(r);
        record.tm >>= head;
        const CORBA::ULong count = record.data.length();
        count >>= head;
        *body = record.data.get_buffer();
        *size = count;
        return true;
      }
    }
    return OutPortBase::encodeSplit(r, head, body, size);
  }

 private:
  T& record_;
  const std::size_t split_head_;
};

}  // namespace RTC
