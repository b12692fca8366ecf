/*
 * Carries out the requests that other processes make of this one through CORBA: inspecting and
 * driving a component, wiring its ports, and delivering samples into in-ports. To make a data
 * connection, attach_in activates a SinkServant for the in-port and returns its reference, and
 * attach_out gives the out-port a sender for such a reference. Samples then arrive through the
 * SinkServant's put calls, which hand them to the in-port's transport under the connection's id.
 * That id ties the two ends, the link monitor's events and detach together. Requests that cannot
 * be met are answered with Morlet::Refused and a reason.
 */
#include "RemoteControl.h"

#include <unistd.h>

#include <cstring>

#include "LinkMonitor.h"
#include "PeerCheck.h"
#include "RemoteSink.h"
#include "morlet/ComponentAccess.h"
#include "morlet/DataTransport.h"
#include "morlet/Manager.h"
#include "morlet/Orb.h"

namespace morlet {

namespace {

// How long a lifecycle request through the control interface may take to
// run on the component's thread before the caller gets the state as it is.
constexpr double kRequestWait_s = 5.0;

Morlet::Refused refused(const std::string& reason) { return Morlet::Refused(reason.c_str()); }

// How long the writer of a new connection may take to say what it is, and
// how long its host may take to answer a probe after a call that failed.
constexpr unsigned long kWriterCheck_ms = 2000;
constexpr int kWriterProbe_ms = 500;

// Why `writer` cannot be the writer of a connection into an in-port; empty
// when it is a data port (an out-port's or a writing tool's DataSource)
// that answers.
std::string writerRefusal(CORBA::Object_ptr writer) {
  // A reference of its own: the short time-out stays with this check.
  CORBA::Object_var ref = ownReference(writer, kWriterCheck_ms);
  // The call goes through `ref` and its time-out, while the endpoint is read from the reference as
  // it was given. Asking for DataSource's repository id is what tells a data port from some other
  // object that answers.
  const PeerStatus status = checkPeer(ref.in(), endpointOf(writer), kWriterProbe_ms, Morlet::DataSource::_PD_repoId);
  switch (status.state) {
    case PeerState::Answers: return std::string();
    case PeerState::Foreign: return "it is not a data port (" + status.why + ")";
    case PeerState::Gone: return "it is gone (" + status.why + ")";
    // Lost leaves the switch for the return below, so a writer that stays silent is refused too,
    // not given the benefit of the doubt.
    case PeerState::Lost: break;
  }
  return "it does not answer (" + status.why + ")";
}

// Keeps a connection's receiver in the ORB as long as the connection lives.
struct SinkActivation {
  // Dropping the last shared_ptr to this deactivates the receiver. The POA holds the one reference
  // to the servant by then, so the SinkServant is deleted with its activation, after requests
  // still running on it.
  PortableServer::ObjectId_var oid;
  ~SinkActivation() {
    try {
      rootPoa()->deactivate_object(oid.in());
    } catch (...) {
      // the ORB is down: the receiver went with it
    }
  }
};

}  // namespace

// The result travels back to the writer: on false, RemoteSink counts the sample as dropped and
// logs that the peer did not take it.
CORBA::Boolean SinkServant::put(CORBA::Boolean little_endian, const Morlet::Octets& data) {
  return transport(port_).deliverEncoded(id_, data.get_buffer(), data.length(), little_endian);
}

// `head` and `body` are one encoded record cut in two, as sendSample does it: with a split head of
// 16 bytes, a record of 1016 bytes arrives as 16 and 1000. Neither part is a record alone.
CORBA::Boolean SinkServant::put_split(CORBA::Boolean little_endian, const Morlet::Octets& head,
                                      const Morlet::Octets& body) {
  // The body is this call's own copy of what came in (a call within the
  // process passes the caller's sequence, which does not own its buffer and
  // is copied): the in-port keeps its buffer rather than copy it again.
  return transport(port_).deliverSplit(id_, head.get_buffer(), head.length(), little_endian,
                                       const_cast<Morlet::Octets&>(body));
}

// The answer steers the writer. 0 is taken and 1 is dropped here; 2 makes RemoteSink give up
// shared memory for this connection and send the same sample again through the ORB; 3 tells it the
// block was reused too early. Answering 2 for a merely malformed request would therefore slow down
// every later sample.
CORBA::Short SinkServant::put_shared(CORBA::Boolean little_endian, const Morlet::Octets& head, CORBA::Long segment,
                                     CORBA::ULongLong check, CORBA::ULongLong offset, CORBA::ULongLong size) {
  auto refuse = [&](const std::string& why) {
    RTC::Logger("InPort").write(RTC::Logger::RTL_WARN, port_.fullName() + ": a sample dropped: " + why);
    return CORBA::Short{1};
  };
  // The head's last 8 bytes: the stamp of the block, in the writer's order.
  const std::size_t stamp_size = sizeof(std::uint64_t);
  // Must come before the subtraction: the lengths are unsigned, so a head of 5 bytes less 8 would
  // wrap round to a huge size.
  if (head.length() < stamp_size) return refuse("a head too short to hold its block's stamp");
  // The part of the head that belongs to the record: of 24 bytes received, 16 are the record's and
  // 8 the stamp.
  const std::size_t head_size = head.length() - stamp_size;
  std::uint64_t stamp = 0;
  // Copied rather than read through a cast pointer, since the stamp may start at any offset and
  // need not be aligned.
  std::memcpy(&stamp, head.get_buffer() + head_size, stamp_size);
  // Swapped just when the writer's byte order differs from this machine's. A stamp of 1 from a
  // little-endian writer, read on a big-endian machine, is 0x0100000000000000 until the swap makes
  // it 1 again; unswapped, it would never match the block's.
  if (static_cast<bool>(little_endian) != (omni::myByteOrder != 0)) stamp = __builtin_bswap64(stamp);
  if (stamp == 0) return refuse("a block's stamp of 0, which no writer gives");
  if (check == 0) return refuse("a check number of 0, which no writer's shared memory holds");
  bool outside = false;
  std::string why;
  const SharedReader::Block block = shared_.block(segment, check, offset, size, head_size, &outside, &why);
  // `outside` separates two reasons for having no block: set, this one request is at fault and is
  // logged and answered with 1; unset, the segment cannot be used and 2 sends the writer back to
  // the ORB.
  if (!block.body) return outside ? refuse(why) : CORBA::Short{2};
  const std::string& id = id_;
  // Taken back by the writer before this request came to be carried out (a
  // call that met no answer lets its sample go): no bytes of it are the
  // sample's any more.
  if (SharedArena::loadStamp(block.stamp_line) != stamp) {
    transport(port_).countLost(id, size,
                               "its block of shared memory holds a later sample (the writer's call met no "
                               "answer in time)");
    return 3;
  }
  // The bytes copied are the sample's if the block still holds its stamp
  // after the copy: the writer clears a block's stamp before it writes
  // anything else there.
  const auto intact = [&] { return SharedArena::loadStamp(block.stamp_line) == stamp; };
  // Passes head_size, not head.length(), so that the stamp is left out and the head followed by
  // the block makes up exactly the record. `intact` goes along because it has to be asked after
  // the copy, inside the transport.
  switch (transport(port_).deliverCopied(id, head.get_buffer(), head_size, little_endian, block.body,
                                         static_cast<std::size_t>(size), intact)) {
    case InPortTransport::Copied::Taken: return 0;
    case InPortTransport::Copied::Stale: return 3;
    case InPortTransport::Copied::Malformed: break;
  }
  return 1;
}

// Strings returned from a servant are freed by the ORB once the reply is sent, so each of these
// hands out a copy made with string_dup and never a pointer into the component.
char* ComponentServant::instance_name() { return CORBA::string_dup(component_.getInstanceName().c_str()); }
char* ComponentServant::type_name() { return CORBA::string_dup(component_.getTypeName().c_str()); }
char* ComponentServant::state() { return CORBA::string_dup(RTC::toString(component_.state())); }
// The ORB releases the returned reference after the reply; the duplicate keeps `owner_` valid for
// the next call.
Morlet::ManagerControl_ptr ComponentServant::owner() { return Morlet::ManagerControl::_duplicate(owner_); }

Morlet::CycleInfo ComponentServant::cycles() {
  const morlet::CycleStats s = component_.cycleStats();
  Morlet::CycleInfo info;
  info.period_s = s.period_s;
  info.cycles = s.cycles;
  info.overruns = s.overruns;
  info.longest_s = s.longest_s;
  info.recent_rate_hz = s.recent_rate_hz;
  return info;
}

// Lists in-ports, then out-ports, then service ports, each with its connections. The _var owns the
// list until _retn, so an exception on the way frees what was built.
Morlet::PortInfoList* ComponentServant::ports() {
  Morlet::PortInfoList_var out = new Morlet::PortInfoList;
  auto add = [&](Morlet::PortInfo info) {
    const CORBA::ULong n = out->length();
    out->length(n + 1);
    out[n] = info;
  };
  for (auto* in : component_.inPorts()) {
    Morlet::PortInfo info;
    info.name = in->name().c_str();
    info.kind = Morlet::IN_PORT;
    info.type_name = in->dataType().name.c_str();
    info.repository_id = in->dataType().repository_id.c_str();
    // The member releases its type code when the list is destroyed, so it gets a reference of its
    // own; without the duplicate the port's would be released instead.
    info.type = CORBA::TypeCode::_duplicate(in->dataType().type_code);
    const auto conns = transport(*in).connections();
    info.connections.length(static_cast<CORBA::ULong>(conns.size()));
    for (CORBA::ULong i = 0; i < conns.size(); ++i) {
      info.connections[i].id = conns[i].id.c_str();
      info.connections[i].name = conns[i].name.c_str();
      info.connections[i].peer = conns[i].out_port.c_str();
      // The counters are asked for by connection id, one call each, not taken from the list in
      // `conns`. They are separate readings and may be from slightly different moments while
      // samples arrive.
      info.connections[i].unread = static_cast<CORBA::ULong>(transport(*in).unread(conns[i].id));
      info.connections[i].lost = transport(*in).lost(conns[i].id);
      info.connections[i].dropped = transport(*in).dropped(conns[i].id);
    }
    add(info);
  }
  for (auto* out_port : component_.outPorts()) {
    Morlet::PortInfo info;
    info.name = out_port->name().c_str();
    info.kind = Morlet::OUT_PORT;
    info.type_name = out_port->dataType().name.c_str();
    info.repository_id = out_port->dataType().repository_id.c_str();
    info.type = CORBA::TypeCode::_duplicate(out_port->dataType().type_code);
    const auto sinks = transport(*out_port).sinks();
    info.connections.length(static_cast<CORBA::ULong>(sinks.size()));
    for (CORBA::ULong i = 0; i < sinks.size(); ++i) {
      info.connections[i].id = sinks[i]->info().id.c_str();
      info.connections[i].name = sinks[i]->info().name.c_str();
      info.connections[i].peer = sinks[i]->info().in_port.c_str();
      // Unread samples are counted at the receiving end. What a remote sender still has queued is
      // not shown here.
      info.connections[i].unread = 0;
      info.connections[i].lost = sinks[i]->lost();
      info.connections[i].dropped = sinks[i]->dropped();
    }
    add(info);
  }
  for (auto* service : component_.servicePorts()) {
    Morlet::PortInfo info;
    info.name = service->name().c_str();
    info.kind = Morlet::SERVICE_PORT;
    // A service port carries no records: its type is the null type code, and type_name and
    // repository_id stay the empty strings they start as.
    info.type = CORBA::TypeCode::_duplicate(CORBA::_tc_null);
    const auto lines = service->interfaces();
    info.interfaces.length(static_cast<CORBA::ULong>(lines.size()));
    for (CORBA::ULong i = 0; i < lines.size(); ++i) info.interfaces[i] = lines[i].c_str();
    const auto links = service->connections();
    info.connections.length(static_cast<CORBA::ULong>(links.size()));
    for (CORBA::ULong i = 0; i < links.size(); ++i) {
      info.connections[i].id = links[i].id.c_str();
      info.connections[i].name = links[i].name.c_str();
      info.connections[i].peer = links[i].peer.c_str();
      info.connections[i].unread = 0;
      info.connections[i].lost = links[i].lost;
      info.connections[i].dropped = 0;
    }
    add(info);
  }
  return out._retn();
}

// A false from `ask` is a refusal at once. Otherwise the wait is bounded and its outcome is not
// examined, so the returned state is the one way to see whether the request took effect: a
// component busy for 8 s makes this return after 5 s, without an exception, with whatever state it
// has then.
char* ComponentServant::request(bool (RTC::DataFlowComponentBase::*ask)(), const char* what) {
  if (!(component_.*ask)()) {
    throw refused(component_.getInstanceName() + " cannot " + what + " in state " + RTC::toString(component_.state()));
  }
  component_.waitRequestsDone(kRequestWait_s);
  return state();
}

// The error state is tested first just to give a reason that helps the caller. The state may still
// change before the request is made; request() then reports the refusal itself.
char* ComponentServant::activate() {
  const RTC::LifeCycleState s = component_.state();
  if (s == RTC::LifeCycleState::Error) {
    throw refused(component_.getInstanceName() + " is in the error state: reset it first");
  }
  return request(&RTC::DataFlowComponentBase::requestActivate, "activate");
}

char* ComponentServant::deactivate() {
  if (component_.state() == RTC::LifeCycleState::Error) {
    throw refused(component_.getInstanceName() + " is in the error state: reset it first");
  }
  return request(&RTC::DataFlowComponentBase::requestDeactivate, "deactivate");
}

char* ComponentServant::reset() {
  if (component_.state() != RTC::LifeCycleState::Error) {
    throw refused(component_.getInstanceName() + " is not in the error state");
  }
  return request(&RTC::DataFlowComponentBase::requestReset, "reset");
}

// Lists the bound keys, the same set that set_configuration accepts.
Morlet::ConfigEntryList* ComponentServant::configuration() {
  Morlet::ConfigEntryList_var out = new Morlet::ConfigEntryList;
  const auto keys = component_.config().boundKeys();
  out->length(static_cast<CORBA::ULong>(keys.size()));
  for (CORBA::ULong i = 0; i < keys.size(); ++i) {
    out[i].key = keys[i].c_str();
    out[i].value = component_.config().value(keys[i]).c_str();
  }
  return out._retn();
}

// The steps are in order of commitment: an unknown key or a value that fails its check throws
// before configurationChanged, so the component is told of a change after a successful set and not
// otherwise.
void ComponentServant::set_configuration(const char* key, const char* value) {
  if (!component_.config().isBound(key)) {
    throw refused(component_.getInstanceName() + " has no configuration parameter '" + key + "'");
  }
  std::string why;
  if (!internal::ComponentAccess::config(component_).setCheckedValue(key, value, &why)) {
    throw refused(component_.getInstanceName() + ": " + why);
  }
  internal::ComponentAccess::configurationChanged(component_);
}

ComponentServant::~ComponentServant() {
  for (auto& [name, source] : sources_) {
    // One try per object, so that a failure with one does not leave the others active, and nothing
    // is thrown out of the destructor.
    try {
      rootPoa()->deactivate_object(source.oid.in());
    } catch (...) {
      // the ORB is down: the object went with it
    }
  }
}

Morlet::DataSource_ptr ComponentServant::source(const char* port) {
  OutPortBase* out = component_.findOutPort(port);
  if (!out) throw refused(component_.getInstanceName() + " has no out-port '" + port + "'");
  // Held over both the search and the creation: two callers asking for the same port for the first
  // time get the same object, not one each.
  std::lock_guard<std::mutex> lock(sources_mutex_);
  auto found = sources_.find(port);
  if (found == sources_.end()) {
    PortableServer::POA_var poa = PortableServer::POA::_duplicate(rootPoa());
    auto* servant = new SourceServant;
    Source made;
    made.oid = poa->activate_object(servant);
    servant->_remove_ref();  // the POA holds it now
    CORBA::Object_var ref = poa->id_to_reference(made.oid.in());
    made.ref = Morlet::DataSource::_narrow(ref);
    // The map's entry is a copy. The _var members copy the object id and duplicate the reference,
    // so nothing the entry uses is released when `made` goes out of scope.
    found = sources_.emplace(port, made).first;
  }
  return Morlet::DataSource::_duplicate(found->second.ref.in());
}

// Does nothing without a monitor, for a nil peer or for a peer in this process.
void ComponentServant::watch(const std::string& id, const std::string& what, CORBA::Object_ptr peer,
                             const std::string& interface_id) {
  if (!monitor_ || CORBA::is_nil(peer) || localServant(peer)) return;
  LinkMonitor::Events events;
  // Calls dropConnection and not detach, which would turn back to the monitor from within its own
  // event. The id is captured by value because the events come long after the caller's string is
  // gone.
  events.gone = [this, id] { dropConnection(id); };
  events.lost = [this, id](bool lost) { markLost(id, lost); };
  monitor_->watch(id, what, peer, std::move(events), interface_id);
}

// The port and the data type are checked before the writer, so a wrong request is refused without
// a call to another process. All the refusals up to the activation leave nothing to undo.
Morlet::DataSink_ptr ComponentServant::attach_in(const char* port, const Morlet::Connection& conn,
                                                 const char* repository_id, CORBA::Object_ptr writer) {
  InPortBase* in = component_.findInPort(port);
  if (!in) throw refused(component_.getInstanceName() + " has no in-port '" + port + "'");
  if (in->dataType().repository_id != repository_id) {
    throw refused("data types differ: " + std::string(conn.peer.in()) + " sends " + repository_id + ", " +
                  in->fullName() + " takes " + in->dataType().repository_id);
  }
  // The connection goes when its writer does, so the writer must be known,
  // and it must be a data port: anything else (the component itself, a
  // naming service) would hold a connection for good, and as the first one
  // keep the real writer from being read.
  if (CORBA::is_nil(writer)) throw refused("no writer given for " + in->fullName());
  const std::string not_a_writer = writerRefusal(writer);
  if (!not_a_writer.empty()) throw refused(in->fullName() + " refuses the writer given: " + not_a_writer);
  RTC::ConnectorInfo info;
  info.id = conn.id.in();
  info.name = conn.name.in();
  // `peer` is the far end's name as seen from here: the out-port in this method, the in-port in
  // attach_out.
  info.out_port = conn.peer.in();
  info.in_port = in->fullName();

  PortableServer::POA_var poa = PortableServer::POA::_duplicate(rootPoa());
  auto* servant = new SinkServant(*in, info.id);
  // Also cleans up after a refusal: if addConnection fails, the throw destroys this object and the
  // receiver just activated is taken out of the ORB again.
  auto activation = std::make_shared<SinkActivation>();
  activation->oid = poa->activate_object(servant);
  servant->_remove_ref();  // the POA holds it now
  CORBA::Object_var ref = poa->id_to_reference(activation->oid.in());
  std::string error;
  if (!transport(*in).addConnection(info, activation, &error)) throw refused(error);
  // Comes after the connection was added. A `gone` event before that would find nothing to drop,
  // and the connection would then be added for a writer already gone.
  watch(info.id, in->fullName(), writer, Morlet::DataSource::_PD_repoId);
  return Morlet::DataSink::_narrow(ref);
}

void ComponentServant::attach_out(const char* port, const Morlet::Connection& conn, const char* repository_id,
                                  Morlet::DataSink_ptr sink) {
  OutPortBase* out = component_.findOutPort(port);
  if (!out) throw refused(component_.getInstanceName() + " has no out-port '" + port + "'");
  if (out->dataType().repository_id != repository_id) {
    throw refused("data types differ: " + out->fullName() + " sends " + out->dataType().repository_id + ", " +
                  conn.peer.in() + " takes " + repository_id);
  }
  if (CORBA::is_nil(sink)) throw refused("no receiver given for " + out->fullName());
  RTC::ConnectorInfo info;
  info.id = conn.id.in();
  info.name = conn.name.in();
  info.out_port = out->fullName();
  info.in_port = conn.peer.in();
  std::shared_ptr<DataSink> sending;
  // Both ends in this process: the record goes straight into the buffer.
  if (auto* local = dynamic_cast<SinkServant*>(localServant(sink))) {
    sending = makeLocalSink(local->port(), info);
  } else {
    // Copied so that the callback captures the pointer and not this servant: it runs on the
    // RemoteSink's own thread, after a call that met no answer, and has the monitor look at the
    // peer soon.
    LinkMonitor* monitor = monitor_;
    const std::size_t split_head = transport(*out).splitHead();
    sending = std::make_shared<RemoteSink>(info, sink, orbSettings().call_timeout_ms, split_head, [monitor] {
      if (monitor) monitor->checkSoon();
    });
  }
  std::string error;
  // A RemoteSink has its thread running by now. On a refusal the throw lets go of `sending`, and
  // its destructor closes the sink and joins that thread.
  if (!transport(*out).addSink(sending, &error)) throw refused(error);
  watch(info.id, out->fullName(), sink);
}

// The list has the form that attach_service takes as `peer_offers`, so one side's answer can be
// passed to the other.
Morlet::ServiceOfferList* ComponentServant::offers(const char* port) {
  RTC::CorbaPort* service = component_.findServicePort(port);
  if (!service) throw refused(component_.getInstanceName() + " has no service port '" + port + "'");
  const auto offers = service->offers();
  Morlet::ServiceOfferList_var out = new Morlet::ServiceOfferList;
  out->length(static_cast<CORBA::ULong>(offers.size()));
  for (CORBA::ULong i = 0; i < offers.size(); ++i) {
    out[i].instance_name = offers[i].instance_name.c_str();
    out[i].type_name = offers[i].type_name.c_str();
    out[i].ref = CORBA::Object::_duplicate(offers[i].ref.in());
  }
  return out._retn();
}

CORBA::ULong ComponentServant::attach_service(const char* port, const Morlet::Connection& conn,
                                              const Morlet::ServiceOfferList& peer_offers, CORBA::Object_ptr peer) {
  RTC::CorbaPort* service = component_.findServicePort(port);
  if (!service) throw refused(component_.getInstanceName() + " has no service port '" + port + "'");
  if (CORBA::is_nil(peer)) throw refused("no peer given for " + service->fullName());
  const std::size_t links = service->connections().size();
  // With a limit of 8, a port that has 7 connections takes one more and a port that has 8 refuses.
  if (links >= portLimits().connections_per_port) {
    throw refused(service->fullName() + " has " + std::to_string(links) +
                  " connections, as many as it takes (ports.connections_max)");
  }
  std::vector<RTC::CorbaPort::Offer> offers;
  for (CORBA::ULong i = 0; i < peer_offers.length(); ++i) {
    // The request's sequence keeps its own references and frees them after the call, so each offer
    // gets a duplicate to own.
    offers.push_back(RTC::CorbaPort::Offer{peer_offers[i].instance_name.in(), peer_offers[i].type_name.in(),
                                           CORBA::Object::_duplicate(peer_offers[i].ref.in())});
  }
  const std::size_t bound =
      service->connect(RTC::CorbaPort::Link{conn.id.in(), conn.name.in(), conn.peer.in()}, offers);
  watch(conn.id.in(), service->fullName(), peer);
  return static_cast<CORBA::ULong>(bound);
}

// The watch is ended before the connection is dropped. An id that no port holds gives false, not
// an exception.
CORBA::Boolean ComponentServant::detach(const char* connection_id) {
  if (monitor_) monitor_->forget(connection_id);
  return dropConnection(connection_id);
}

// The call stands left of `|| found` so that it runs whatever was found before. A component whose
// out-port feeds its own in-port has the same id on both; with `found || ...` the in-port's match
// would skip the out-port and leave its sender behind.
bool ComponentServant::dropConnection(const std::string& connection_id) {
  bool found = false;
  for (auto* in : component_.inPorts()) found = transport(*in).removeConnection(connection_id) || found;
  for (auto* out : component_.outPorts()) found = transport(*out).removeSink(connection_id) || found;
  for (auto* service : component_.servicePorts()) found = service->disconnect(connection_id) || found;
  return found;
}

// Keeps the connection, unlike dropConnection. For a RemoteSink, setLost(false) also wakes the
// sender and ends its wait before the next try, which can be as long as 2 s, so queued samples go
// out as soon as the peer is back.
void ComponentServant::markLost(const std::string& id, bool lost) {
  for (auto* in : component_.inPorts()) transport(*in).setLost(id, lost);
  for (auto* out : component_.outPorts()) {
    for (const auto& sink : transport(*out).sinks()) {
      if (sink->connectionId() == id) sink->setLost(lost);
    }
  }
  for (auto* service : component_.servicePorts()) service->setLost(id, lost);
}

char* ManagerServant::name() { return CORBA::string_dup(manager_.configuration().getProperty("manager.name").c_str()); }

CORBA::Long ManagerServant::pid() { return static_cast<CORBA::Long>(getpid()); }

Morlet::ComponentControlList* ManagerServant::components() {
  Morlet::ComponentControlList_var out = new Morlet::ComponentControlList;
  for (const auto& ref : manager_.componentObjects()) {
    const CORBA::ULong n = out->length();
    out->length(n + 1);
    // _narrow returns a new reference that the list's element takes over, so no duplicate is
    // needed.
    out[n] = Morlet::ComponentControl::_narrow(ref.in());
  }
  return out._retn();
}

void ManagerServant::shutdown() { manager_.shutdown(); }

}  // namespace morlet
