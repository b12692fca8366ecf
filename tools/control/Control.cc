/*
 * Drives components and managers in other processes over CORBA, starting from names looked up in
 * the naming service. A Control must be built first, since its constructor starts the ORB and sets
 * the naming address that later lookups rely on. Requests resolve the name afresh, narrow the
 * reference and make the remote call, mostly through call(), which turns CORBA failures into
 * ControlError. Connections are made by attaching both ends under one shared id, and undone by
 * detaching that id. PortWriter and PortReader make this process one end of such a connection, so
 * both need their Control to outlive them.
 */
#include "Control.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "NamingServer.h"
#include "Process.h"
#include "morlet/DataTransport.h"
#include "morlet/Naming.h"
#include "morlet/Orb.h"

namespace morlet::control {

namespace {

// How long a naming service that listens may take to answer.
constexpr double kNamingAnswer_s = 10.0;

// Stands for this process: the far end of a connection watches it. It is
// the writer of this process's connections into in-ports.
class Presence : public POA_Morlet::DataSource {};

// A Refused carries a reason in words, which is shown as it is; other exceptions go through
// describe(). Being noreturn, it lets call() end in it without a return value.
[[noreturn]] void fail(const std::string& what, const CORBA::Exception& e) {
  if (const auto* r = dynamic_cast<const Morlet::Refused*>(&e)) throw ControlError(what + ": " + r->reason.in());
  throw ControlError(what + ": " + describe(e));
}

// Runs a call on a component, turning every CORBA failure into a
// ControlError that names the component.
template <class F>
auto call(const std::string& component, F&& f) -> decltype(f()) {
  // The first matching handler wins, so the particular exceptions have to stand before
  // CORBA::Exception. Exceptions that are not CORBA's pass through unchanged.
  try {
    return f();
  } catch (const Morlet::Refused& e) {
    // The reason is passed on alone, without the component's name in front.
    throw ControlError(e.reason.in());
  } catch (const CORBA::TRANSIENT& e) {
    throw ControlError(component + " does not answer (" + describe(e) + "); its process may have ended");
  } catch (const CORBA::OBJECT_NOT_EXIST& e) {
    throw ControlError(component + " is gone (" + describe(e) + ")");
  } catch (const CORBA::Exception& e) {
    fail(component, e);
  }
}

}  // namespace

// Splits at the first dot, so "arm.left.out" gives component "arm" and port "left.out". Text
// without a dot, ".out" and "arm." are refused, which leaves neither part empty.
PortName parsePortName(const std::string& text) {
  const auto dot = text.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == text.size()) {
    throw ControlError("'" + text + "' is not a port name: write <component>.<port>");
  }
  return PortName{text.substr(0, dot), text.substr(dot + 1)};
}

const char* kindName(Morlet::PortKind kind) {
  switch (kind) {
    case Morlet::IN_PORT: return "in";
    case Morlet::OUT_PORT: return "out";
    default: return "service";
  }
}

Control::Control(const std::string& naming) {
  OrbSettings settings;
  settings.naming_service = naming;
  try {
    initOrb(settings);
    // Servants count their references: activation takes one for the POA, and _remove_ref gives up
    // the creator's. The POA then owns the object, and self_ holds a CORBA reference to it.
    auto* presence = new Presence;
    PortableServer::POA_var poa = PortableServer::POA::_duplicate(rootPoa());
    PortableServer::ObjectId_var oid = poa->activate_object(presence);
    presence->_remove_ref();
    self_ = poa->id_to_reference(oid.in());
  } catch (const CORBA::Exception& e) {
    fail("cannot start the ORB", e);
  }
  // Says at once what the ORB would only find out after its call time-out.
  checkNamingPort(naming);
  // The lookups below take no address, so it has to be set before the first of them.
  naming::setAddress(naming);
  if (naming::reachable()) return;
  // Something that speaks GIOP listens there (checkNamingPort): a naming
  // service started a moment ago may not answer yet.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kNamingAnswer_s);
  // The deadline is looked at only after a failed try, so an answer that arrives late still
  // counts.
  while (!naming::reachable()) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw ControlError("no naming service answers at " + naming +
                         ": something listens there but gave no answer within " +
                         std::to_string(static_cast<int>(kNamingAnswer_s)) + " s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::vector<std::string> Control::componentNames() const {
  // naming::list reports failure as a runtime_error; it is rethrown so that callers need to catch
  // ControlError alone.
  try {
    return naming::list(naming::Kind::Component);
  } catch (const std::runtime_error& e) {
    throw ControlError(e.what());
  }
}

std::vector<std::string> Control::managerNames() const {
  try {
    return naming::list(naming::Kind::Manager);
  } catch (const std::runtime_error& e) {
    throw ControlError(e.what());
  }
}

// The caller owns the returned reference and should put it into a _var. The name is resolved on
// each call and nothing is cached, so a component registered again under the same name is found.
Morlet::ComponentControl_ptr Control::component(const std::string& name) const {
  std::string error;
  CORBA::Object_var obj = naming::resolve(naming::Kind::Component, name, &error);
  if (CORBA::is_nil(obj)) throw ControlError(error);
  // Narrowing may ask the remote object for its type, so it can fail like any other call and runs
  // inside call().
  return call(name, [&] { return Morlet::ComponentControl::_narrow(obj); });
}

Morlet::ManagerControl_ptr Control::manager(const std::string& name) const {
  std::string error;
  CORBA::Object_var obj = naming::resolve(naming::Kind::Manager, name, &error);
  if (CORBA::is_nil(obj)) throw ControlError(error);
  return call(name, [&] { return Morlet::ManagerControl::_narrow(obj); });
}

// Fetches the component's whole port list and returns a copy of one entry. That copy is a
// snapshot: its connections do not follow later changes. For an unknown port the same list
// supplies the names in the message.
Morlet::PortInfo Control::port(const PortName& name) const {
  Morlet::ComponentControl_var c = component(name.component);
  Morlet::PortInfoList_var ports = call(name.component, [&] { return c->ports(); });
  for (CORBA::ULong i = 0; i < ports->length(); ++i) {
    if (name.port == ports[i].name.in()) return ports[i];
  }
  std::string known;
  for (CORBA::ULong i = 0; i < ports->length(); ++i)
    known += std::string(known.empty() ? "" : ", ") + ports[i].name.in();
  throw ControlError(name.component + " has no port '" + name.port + "' (its ports: " + known + ")");
}

CORBA::Object_ptr Control::offer(const PortName& name, const std::string& type) const {
  Morlet::ComponentControl_var c = component(name.component);
  Morlet::ServiceOfferList_var offers = call(name.component, [&] { return c->offers(name.port.c_str()); });
  for (CORBA::ULong i = 0; i < offers->length(); ++i) {
    // The list releases its references when it goes out of scope, so the match is duplicated; the
    // caller must release it. With several offers of one type the first is taken.
    if (type == offers[i].type_name.in()) return CORBA::Object::_duplicate(offers[i].ref.in());
  }
  throw ControlError(name.full() + " does not provide " + type);
}

// Works in two steps, one per end, with no transaction around them: if the second attach fails,
// the first is detached again, so a refused connection does not stay half made. Both ends store
// the same id, which is what detach() goes by later.
std::string Control::connect(const std::string& a_text, const std::string& b_text, const std::string& name,
                             std::vector<std::string>* warnings) {
  PortName a = parsePortName(a_text), b = parsePortName(b_text);
  Morlet::PortInfo pa = port(a), pb = port(b);
  // From here on `a` is the writing end. Other pairs are left as given: two service ports are
  // handled next, and mixed or like-directed ones are refused further down.
  if (pa.kind == Morlet::IN_PORT && pb.kind == Morlet::OUT_PORT) {
    std::swap(a, b);
    std::swap(pa, pb);
  }
  const std::string id = newConnectionId();
  Morlet::Connection conn;
  conn.id = id.c_str();
  // The default name is built after the swap, so connecting "view.in" to "cam.img" is also named
  // "cam.img>view.in".
  conn.name = (name.empty() ? a.full() + ">" + b.full() : name).c_str();
  conn.unread = 0;
  conn.lost = false;
  conn.dropped = 0;
  Morlet::ComponentControl_var ca = component(a.component), cb = component(b.component);

  if (pa.kind == Morlet::SERVICE_PORT && pb.kind == Morlet::SERVICE_PORT) {
    // Both offer lists are fetched before anything is attached, so a failure here leaves nothing
    // to undo.
    Morlet::ServiceOfferList_var oa = call(a.component, [&] { return ca->offers(a.port.c_str()); });
    Morlet::ServiceOfferList_var ob = call(b.component, [&] { return cb->offers(b.port.c_str()); });
    // Each end is told the other's full name as its peer. The field is therefore set again before
    // the second attach; disconnect() finds connections by this text.
    conn.peer = b.full().c_str();
    const CORBA::ULong na =
        call(a.component, [&] { return ca->attach_service(a.port.c_str(), conn, ob.in(), cb.in()); });
    conn.peer = a.full().c_str();
    CORBA::ULong nb = 0;
    try {
      nb = call(b.component, [&] { return cb->attach_service(b.port.c_str(), conn, oa.in(), ca.in()); });
    } catch (const ControlError&) {
      // A failure of the undo is swallowed, so that the `throw` below passes on the error that
      // caused it.
      try {
        ca->detach(id.c_str());
      } catch (const CORBA::Exception&) {
      }
      throw;
    }
    // Only a warning: the connection stays in place and its id is returned.
    if (na + nb == 0 && warnings) {
      warnings->push_back("no consumer of " + a.full() + " or " + b.full() +
                          " matched a provider of the other (same instance and type name)");
    }
    return id;
  }
  if (pa.kind != Morlet::OUT_PORT || pb.kind != Morlet::IN_PORT) {
    throw ControlError("cannot connect " + a.full() + " (" + kindName(pa.kind) + ") to " + b.full() + " (" +
                       kindName(pb.kind) + "): connect an out-port to an in-port, or two service ports");
  }
  // Making one side a std::string compares the characters; two plain C strings would be compared
  // by address.
  if (std::string(pa.repository_id.in()) != pb.repository_id.in()) {
    throw ControlError("data types differ: " + a.full() + " sends " + pa.repository_id.in() + ", " + b.full() +
                       " takes " + pb.repository_id.in());
  }
  // `pb` was fetched before this connection was attached, so whatever it lists belongs to others.
  if (pb.connections.length() > 0 && warnings) {
    warnings->push_back(b.full() + " has a writer already (" + pb.connections[0].peer.in() +
                        "); it reads only its first connection, so samples of this one are not read");
  }
  conn.peer = a.full().c_str();
  // The in-port goes first because attach_in returns the sink that attach_out needs. The
  // out-port's source goes the other way, to the in-port's component.
  Morlet::DataSource_var writer = call(a.component, [&] { return ca->source(a.port.c_str()); });
  Morlet::DataSink_var sink =
      call(b.component, [&] { return cb->attach_in(b.port.c_str(), conn, pb.repository_id.in(), writer.in()); });
  conn.peer = b.full().c_str();
  try {
    call(a.component, [&] { ca->attach_out(a.port.c_str(), conn, pa.repository_id.in(), sink.in()); });
  } catch (const ControlError&) {
    // The in-port is attached already and would otherwise keep a connection that has no writer.
    try {
      cb->detach(id.c_str());
    } catch (const CORBA::Exception&) {
    }
    throw;
  }
  return id;
}

// Reads the connections of `a` and picks those whose peer is `b`. As each end names the other, the
// two may be given in either order. `b` is not looked up first, so an unknown port there is
// reported as not connected, and its component need not be running.
std::size_t Control::disconnect(const std::string& a_text, const std::string& b_text) {
  const PortName a = parsePortName(a_text), b = parsePortName(b_text);
  const Morlet::PortInfo pa = port(a);
  std::vector<std::string> ids;
  for (CORBA::ULong i = 0; i < pa.connections.length(); ++i) {
    // Two ports may be connected more than once; each such connection has its own id and all of
    // them are dropped.
    if (b.full() == pa.connections[i].peer.in()) ids.emplace_back(pa.connections[i].id.in());
  }
  if (ids.empty()) throw ControlError(a.full() + " and " + b.full() + " are not connected");
  Morlet::ComponentControl_var ca = component(a.component);
  // Failures at this end are reported, unlike those at the far end below.
  for (const auto& id : ids) call(a.component, [&] { ca->detach(id.c_str()); });
  // The far end may be gone already; what it held goes with it.
  try {
    Morlet::ComponentControl_var cb = component(b.component);
    for (const auto& id : ids) cb->detach(id.c_str());
  } catch (const ControlError&) {
  } catch (const CORBA::Exception&) {
  }
  // Counts what was found at `a`, whether or not the far end could be reached.
  return ids.size();
}

std::string Control::activate(const std::string& name) {
  Morlet::ComponentControl_var c = component(name);
  // The returned string belongs to this side: the _var frees it after the return value has been
  // copied. The three requests below work the same way.
  CORBA::String_var s = call(name, [&] { return c->activate(); });
  return s.in();
}

std::string Control::deactivate(const std::string& name) {
  Morlet::ComponentControl_var c = component(name);
  CORBA::String_var s = call(name, [&] { return c->deactivate(); });
  return s.in();
}

std::string Control::reset(const std::string& name) {
  Morlet::ComponentControl_var c = component(name);
  CORBA::String_var s = call(name, [&] { return c->reset(); });
  return s.in();
}

std::string Control::state(const std::string& name) {
  Morlet::ComponentControl_var c = component(name);
  CORBA::String_var s = call(name, [&] { return c->state(); });
  return s.in();
}

// Runs one thread per component. `out` gets its full size beforehand and each thread writes only
// its own element, so no lock is needed and the order of the names is kept. A component's failure
// is recorded in its entry and does not end the survey.
std::vector<Control::ComponentStatus> Control::survey(double timeout_s) const {
  const auto names = componentNames();
  std::vector<ComponentStatus> out(names.size());
  auto ask = [&](std::size_t i) {
    ComponentStatus& s = out[i];
    s.name = names[i];
    try {
      std::string error;
      CORBA::Object_var found = naming::resolve(naming::Kind::Component, s.name, &error);
      if (CORBA::is_nil(found)) {
        s.problem = error;
        return;
      }
      // A reference of this call's own: the short time-out stays with it.
      CORBA::String_var ior = orb()->object_to_string(found.in());
      CORBA::Object_var own = orb()->string_to_object(ior.in());
      // The time-out is in milliseconds, so 1.5 s becomes 1500. It limits each call by itself:
      // state() and ports() together may take twice as long.
      omniORB::setClientCallTimeout(own.in(), static_cast<CORBA::ULong>(timeout_s * 1000));
      // Unchecked, so no remote type check is made before the two calls that matter.
      Morlet::ComponentControl_var c = Morlet::ComponentControl::_unchecked_narrow(own.in());
      CORBA::String_var state = c->state();
      Morlet::PortInfoList_var ports = c->ports();
      for (CORBA::ULong p = 0; p < ports->length(); ++p) {
        for (CORBA::ULong k = 0; k < ports[p].connections.length(); ++k) s.lost += ports[p].connections[k].lost ? 1 : 0;
      }
      // Set only after both calls have succeeded: if ports() fails, the entry stays unanswered
      // even though state() gave a result.
      s.state = state.in();
      s.answered = true;
    } catch (const CORBA::TIMEOUT& e) {
      // TIMEOUT is a CORBA::Exception too, so its handler has to come first for the flag to be
      // set.
      s.timed_out = true;
      s.problem = describe(e);
    } catch (const CORBA::Exception& e) {
      s.problem = describe(e);
    } catch (const std::exception& e) {
      s.problem = e.what();
    } catch (...) {
      // An exception that left a thread's function would end the whole process, hence the handler
      // for everything.
      s.problem = "unknown failure";
    }
  };
  std::vector<std::thread> askers;
  std::size_t next = 0;
  try {
    // When a thread cannot be started, `next` still names the component it was meant for. With
    // five names and a failure at the third, `next` is 2: threads ask 0 and 1, and the loop below
    // asks 2, 3 and 4.
    for (; next < names.size(); ++next) askers.emplace_back(ask, next);
  } catch (const std::system_error&) {
    // no more threads: the rest are asked here, one after the other
  }
  for (std::size_t i = next; i < names.size(); ++i) ask(i);
  // The threads use `names` and `out` by reference, so they must have ended before this function
  // returns.
  for (auto& t : askers) t.join();
  return out;
}

std::vector<std::pair<std::string, std::string>> Control::configuration(const std::string& name) {
  Morlet::ComponentControl_var c = component(name);
  Morlet::ConfigEntryList_var entries = call(name, [&] { return c->configuration(); });
  std::vector<std::pair<std::string, std::string>> out;
  for (CORBA::ULong i = 0; i < entries->length(); ++i) out.emplace_back(entries[i].key.in(), entries[i].value.in());
  return out;
}

void Control::configure(const std::string& name, const std::string& key, const std::string& value) {
  Morlet::ComponentControl_var c = component(name);
  call(name, [&] { c->set_configuration(key.c_str(), value.c_str()); });
}

// The name is looked up among the managers, not the components.
void Control::shutdown(const std::string& name) {
  Morlet::ManagerControl_var m = manager(name);
  call(name, [&] { m->shutdown(); });
}

// `ready` counts the components at the front of the list that have answered, and it never goes
// back. If the third of four is missing, the next round starts at the third. True therefore means
// that each one answered once, not that all did at the same moment.
bool Control::waitFor(const std::vector<std::string>& components, double timeout_s) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  std::size_t ready = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    for (; ready < components.size(); ++ready) {
      std::string error;
      CORBA::Object_var obj = naming::resolve(naming::Kind::Component, components[ready], &error);
      if (CORBA::is_nil(obj)) break;
      try {
        // A registered name proves little, so the object itself is asked.
        if (obj->_non_existent()) break;
      } catch (const CORBA::Exception&) {
        break;  // a name left by an earlier run, or not answering yet
      }
    }
    if (ready == components.size()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

PortWriter::PortWriter(Control& control, const std::string& in_port)
    : control_(control), name_(parsePortName(in_port)), info_(control.port(name_)) {
  if (info_.kind != Morlet::IN_PORT) throw ControlError(name_.full() + " is not an in-port");
  // `info_` was fetched before this writer attached, so its own connection is not counted.
  others_ = info_.connections.length();
  id_ = newConnectionId();
  Morlet::Connection conn;
  conn.id = id_.c_str();
  conn.name = ("tool:" + std::to_string(getpid()) + ">" + name_.full()).c_str();
  conn.peer = ("tool:" + std::to_string(getpid())).c_str();
  conn.unread = 0;
  conn.lost = false;
  conn.dropped = 0;
  Morlet::ComponentControl_var c = control_.component(name_.component);
  // self() is passed as the writer, so the component can watch this process. The sink that comes
  // back is what write() sends to.
  sink_ = call(name_.component,
               [&] { return c->attach_in(name_.port.c_str(), conn, info_.repository_id.in(), control_.self()); });
}

// A destructor must not throw, and even looking up the component can fail, so everything is caught
// here.
PortWriter::~PortWriter() {
  try {
    Morlet::ComponentControl_var c = control_.component(name_.component);
    c->detach(id_.c_str());
  } catch (...) {
    // the component is gone: nothing is left to undo
  }
}

void PortWriter::write(const std::vector<unsigned char>& cdr, bool little_endian) {
  // The sequence borrows the caller's bytes: `false` means that it does not free them. The
  // const_cast is there because this constructor takes a non-const pointer. The vector outlives
  // the call, which returns only once put() has been answered.
  Morlet::Octets data(static_cast<CORBA::ULong>(cdr.size()), static_cast<CORBA::ULong>(cdr.size()),
                      const_cast<CORBA::Octet*>(cdr.data()), false);
  const bool taken = call(name_.component, [&] { return sink_->put(little_endian, data); });
  if (!taken) throw ControlError(name_.full() + " dropped the record as malformed");
}

// Asks the component anew each time and finds this connection by its id. The result is also 0 when
// the connection is no longer listed, so 0 alone does not prove that the records were read.
std::size_t PortWriter::unread() const {
  const Morlet::PortInfo now = control_.port(name_);
  for (CORBA::ULong i = 0; i < now.connections.length(); ++i) {
    if (id_ == now.connections[i].id.in()) return now.connections[i].unread;
  }
  return 0;
}

// The servant that takes records from the component. `running_` counts the handler calls in
// progress and `closed_` turns new ones away; `mutex_` guards both. The handler itself runs
// without the lock, so calls that the ORB delivers in parallel run it in parallel.
class PortReader::Receiver : public POA_Morlet::DataSink {
 public:
  explicit Receiver(Handler handler) : handler_(std::move(handler)) {}
  CORBA::Boolean put(CORBA::Boolean little_endian, const Morlet::Octets& data) override {
    {
      // The check and the count share one lock; otherwise close() could see no call running just
      // before this one started the handler.
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return false;
      ++running_;
    }
    try {
      handler_(data.get_buffer(), data.length(), little_endian);
    } catch (...) {
      // A call that ends by an exception must be counted down as well, or close() would wait
      // forever.
      done();
      throw;
    }
    done();
    return true;
  }
  // The handler takes whole records: the two parts are joined again.
  CORBA::Boolean put_split(CORBA::Boolean little_endian, const Morlet::Octets& head,
                           const Morlet::Octets& body) override {
    // A head of 4 bytes and a body of 100 become one record of 104. An empty part is skipped
    // because it may have no buffer, and memcpy must not be given a null pointer. Passing through
    // put() keeps the rules for closing in force.
    Morlet::Octets whole;
    whole.length(head.length() + body.length());
    if (head.length() > 0) std::memcpy(whole.get_buffer(), head.get_buffer(), head.length());
    if (body.length() > 0) std::memcpy(whole.get_buffer() + head.length(), body.get_buffer(), body.length());
    return put(little_endian, whole);
  }
  // A tool reads what comes through the ORB.
  CORBA::Short put_shared(CORBA::Boolean, const Morlet::Octets&, CORBA::Long, CORBA::ULongLong, CORBA::ULongLong,
                          CORBA::ULongLong) override {
    return 2;
  }
  // No handler runs once this returns: a call already on its way ends
  // first, later ones are turned away. The handler's captures may go then.
  void close() {
    // `closed_` is set first, so `running_` can only fall from then on. Waiting releases the
    // mutex, which lets done() in. Calling this from within the handler would never return, as
    // that call itself is counted.
    std::unique_lock<std::mutex> lock(mutex_);
    closed_ = true;
    idle_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  void done() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
  }

  Handler handler_;
  std::mutex mutex_;
  std::condition_variable idle_;
  bool closed_ = false;
  int running_ = 0;
};

PortReader::PortReader(Control& control, const std::string& out_port, Handler on_sample)
    : control_(control), name_(parsePortName(out_port)), info_(control.port(name_)) {
  if (info_.kind != Morlet::OUT_PORT) throw ControlError(name_.full() + " is not an out-port");
  id_ = newConnectionId();
  receiver_ = new Receiver(std::move(on_sample));
  PortableServer::POA_var poa = PortableServer::POA::_duplicate(rootPoa());
  // The servant is activated before the port is attached, since records may arrive as soon as
  // attach_out is under way. The handler can thus run before this constructor has returned.
  oid_ = poa->activate_object(receiver_);
  // The POA now holds the servant's only counted reference; `receiver_` is a plain pointer, valid
  // until the object is deactivated.
  receiver_->_remove_ref();
  CORBA::Object_var ref = poa->id_to_reference(oid_.in());
  Morlet::DataSink_var sink = Morlet::DataSink::_narrow(ref);
  Morlet::Connection conn;
  conn.id = id_.c_str();
  conn.name = (name_.full() + ">tool:" + std::to_string(getpid())).c_str();
  conn.peer = ("tool:" + std::to_string(getpid())).c_str();
  conn.unread = 0;
  conn.lost = false;
  conn.dropped = 0;
  Morlet::ComponentControl_var c = control_.component(name_.component);
  try {
    call(name_.component, [&] { c->attach_out(name_.port.c_str(), conn, info_.repository_id.in(), sink.in()); });
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the servant has to be taken
    // out here.
    poa->deactivate_object(oid_.in());
    throw;
  }
}

PortReader::~PortReader() {
  try {
    // The order matters: detaching asks the component to stop sending, close() then waits for the
    // handler, and deactivation comes last.
    Morlet::ComponentControl_var c = control_.component(name_.component);
    c->detach(id_.c_str());
  } catch (...) {
  }
  // Deactivation does not wait for a call in progress.
  receiver_->close();
  try {
    // This drops the POA's reference, which may delete the Receiver, so `receiver_` must not be
    // used afterwards.
    rootPoa()->deactivate_object(oid_.in());
  } catch (...) {
  }
}

}  // namespace morlet::control
