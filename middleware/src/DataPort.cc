#include "morlet/DataPort.h"

#include "quarn/stringutil.h"

#include <unistd.h>

#include <optional>
#include <random>
#include <sstream>

namespace morlet {

std::string newConnectionId() {
  static std::atomic<unsigned long> counter{0};
  static const unsigned long salt = std::random_device{}();
  std::ostringstream id;
  id << "conn-" << getpid() << "-" << std::hex << salt << "-" << std::dec << ++counter;
  return id.str();
}

InPortBase::~InPortBase() {
  std::lock_guard<std::mutex> lock(listener_mutex_);
  for (auto& [listener, autoclean] : listeners_) {
    if (autoclean) delete listener;
  }
  listeners_.clear();
}

void InPortBase::freeRing(Ring& ring) const {
  for (void* slot : ring.slots) deleteRecord(slot);
  ring.slots.clear();
}

void InPortBase::releaseAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& ring : rings_) freeRing(*ring);
  rings_.clear();
}

bool InPortBase::isNew() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !rings_.empty() && rings_.front()->count > 0;
}

bool InPortBase::isEmpty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rings_.empty() || rings_.front()->count == 0;
}

bool InPortBase::addConnection(const RTC::ConnectorInfo& info) {
  auto ring = std::make_unique<Ring>();
  ring->info = info;
  ring->slots.reserve(kBufferLength);
  for (std::size_t i = 0; i < kBufferLength; ++i) ring->slots.push_back(newRecord());
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& r : rings_) {
    if (r->info.id == info.id) {
      freeRing(*ring);
      return false;
    }
  }
  rings_.push_back(std::move(ring));
  return true;
}

bool InPortBase::removeConnection(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = rings_.begin(); it != rings_.end(); ++it) {
    if ((*it)->info.id == id) {
      freeRing(**it);
      rings_.erase(it);
      return true;
    }
  }
  return false;
}

std::vector<RTC::ConnectorInfo> InPortBase::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RTC::ConnectorInfo> out;
  for (const auto& r : rings_) out.push_back(r->info);
  return out;
}

bool InPortBase::store(const std::string& connection_id, const std::function<void(void*)>& fill,
                       RTC::ConnectorInfo* info) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& ring : rings_) {
    if (ring->info.id != connection_id) continue;
    Ring& r = *ring;
    std::size_t slot;
    if (r.count == kBufferLength) {  // full: the oldest unread sample gives way
      slot = r.head;
      r.head = (r.head + 1) % kBufferLength;
    } else {
      slot = (r.head + r.count) % kBufferLength;
      ++r.count;
    }
    fill(r.slots[slot]);
    if (info) *info = r.info;
    return true;
  }
  return false;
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
    try {
      listener->onRecord(info, record, type_, encode);
    } catch (const std::exception& e) {
      log_.write(RTC::Logger::RTL_ERROR,
                 quarn::sprintf("%s: data listener failed: %s", fullName().c_str(), e.what()));
    } catch (const CORBA::Exception& e) {
      log_.write(RTC::Logger::RTL_ERROR,
                 quarn::sprintf("%s: data listener failed: CORBA %s", fullName().c_str(), e._name()));
    } catch (...) {
      log_.write(RTC::Logger::RTL_ERROR, quarn::sprintf("%s: data listener failed", fullName().c_str()));
    }
  }
}

bool InPortBase::deliverRecord(const std::string& connection_id, const void* record) {
  RTC::ConnectorInfo info;
  if (!store(connection_id, [&](void* slot) { copyRecord(slot, record); }, &info)) return false;
  notify(info, record);
  return true;
}

bool InPortBase::deliverEncoded(const std::string& connection_id, const void* data, std::size_t size,
                                bool little_endian) {
  // Decode first, outside the buffer, so that a malformed sample leaves the
  // buffer as it was.
  void* record = newRecord();
  try {
    morlet::CdrInput in(data, size, little_endian);
    decodeRecord(record, in);
  } catch (const CORBA::SystemException& e) {
    deleteRecord(record);
    log_.write(RTC::Logger::RTL_WARN, quarn::sprintf("%s: dropped a malformed sample of %zu bytes (%s)",
                                                     fullName().c_str(), size, e._name()));
    return false;
  } catch (const std::bad_alloc&) {
    deleteRecord(record);
    log_.write(RTC::Logger::RTL_WARN,
               quarn::sprintf("%s: dropped a sample of %zu bytes: out of memory", fullName().c_str(), size));
    return false;
  }
  RTC::ConnectorInfo info;
  const bool stored = store(connection_id, [&](void* slot) { copyRecord(slot, record); }, &info);
  if (stored) notify(info, record);
  deleteRecord(record);
  return stored;
}

bool InPortBase::takeOldest(void* to) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (rings_.empty()) return false;
  Ring& r = *rings_.front();
  if (r.count == 0) return false;
  copyRecord(to, r.slots[r.head]);
  r.head = (r.head + 1) % kBufferLength;
  --r.count;
  return true;
}

void InPortBase::addConnectorDataListener(RTC::ConnectorDataListenerType, RTC::ConnectorDataListener* listener,
                                          bool autoclean) {
  if (!listener) return;
  std::lock_guard<std::mutex> lock(listener_mutex_);
  listeners_.emplace_back(listener, autoclean);
}

OutPortBase::~OutPortBase() = default;

bool OutPortBase::addSink(std::shared_ptr<DataSink> sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& s : sinks_) {
    if (s->connectionId() == sink->connectionId()) return false;
  }
  sinks_.push_back(std::move(sink));
  return true;
}

bool OutPortBase::removeSink(const std::string& connection_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
    if ((*it)->connectionId() == connection_id) {
      sinks_.erase(it);
      return true;
    }
  }
  return false;
}

std::vector<std::string> OutPortBase::connectionIds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& s : sinks_) ids.push_back(s->connectionId());
  return ids;
}

std::vector<std::shared_ptr<DataSink>> OutPortBase::sinks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sinks_;
}

bool OutPortBase::writeRecord(const void* record) {
  const auto targets = sinks();
  if (targets.empty()) return true;

  // The bytes are made only if some connection leaves the process.
  std::optional<cdrMemoryStream> stream;
  EncodedSample encoded;
  auto encode = [&]() -> const EncodedSample& {
    if (!stream) {
      stream.emplace();
      encodeRecord(record, *stream);
      encoded.data = stream->bufPtr();
      encoded.size = stream->bufSize();
      encoded.little_endian = omni::myByteOrder != 0;
    }
    return encoded;
  };

  bool all_ok = true;
  for (const auto& sink : targets) {
    DataSink::Result result;
    try {
      result = sink->put(record, encode);
    } catch (...) {
      result = DataSink::Result::Failed;
    }
    if (result == DataSink::Result::Ok) continue;
    all_ok = false;
    if (result == DataSink::Result::Gone) {
      log_.write(RTC::Logger::RTL_WARN, quarn::sprintf("%s: peer %s is gone; connection %s dropped",
                                                       fullName().c_str(), sink->peerName().c_str(),
                                                       sink->connectionId().c_str()));
      removeSink(sink->connectionId());
    } else {
      log_.write(RTC::Logger::RTL_WARN, quarn::sprintf("%s: peer %s did not take a sample on connection %s",
                                                       fullName().c_str(), sink->peerName().c_str(),
                                                       sink->connectionId().c_str()));
    }
  }
  return all_ok;
}

namespace {

// A connection to an in-port of this process: the record is copied straight
// into the in-port's buffer.
class LocalSink : public DataSink {
 public:
  LocalSink(InPortBase& in, std::string id) : in_(in), id_(std::move(id)) {}
  Result put(const void* record, const std::function<const EncodedSample&()>&) override {
    return in_.deliverRecord(id_, record) ? Result::Ok : Result::Gone;
  }
  const std::string& connectionId() const override { return id_; }
  std::string peerName() const override { return in_.fullName(); }

 private:
  InPortBase& in_;
  std::string id_;
};

}  // namespace

std::string connectLocal(OutPortBase& out, InPortBase& in, const std::string& name, std::string* error) {
  if (out.dataType().repository_id != in.dataType().repository_id) {
    if (error) {
      *error = "data types differ: " + out.fullName() + " sends " + out.dataType().repository_id + ", " +
               in.fullName() + " takes " + in.dataType().repository_id;
    }
    return {};
  }
  RTC::ConnectorInfo info;
  info.id = newConnectionId();
  info.name = name.empty() ? info.id : name;
  info.out_port = out.fullName();
  info.in_port = in.fullName();
  in.addConnection(info);
  out.addSink(std::make_shared<LocalSink>(in, info.id));
  return info.id;
}

bool disconnect(OutPortBase& out, InPortBase& in, const std::string& connection_id) {
  const bool a = out.removeSink(connection_id);
  const bool b = in.removeConnection(connection_id);
  return a || b;
}

}  // namespace morlet
