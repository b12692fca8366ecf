// Driving components from outside their processes, through the naming
// service: what the control tool, the port tool, the deployment launcher
// and the system tests share.
#pragma once

#include <omniORB4/CORBA.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Morlet.hh"

namespace morlet::control {

// Every refusal and failure, with a message fit for a person.
class ControlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "<instance>.<port>", split at the first dot.
struct PortName {
  std::string component;
  std::string port;
  std::string full() const { return component + "." + port; }
};
PortName parsePortName(const std::string& text);

const char* kindName(Morlet::PortKind kind);  // "in", "out", "service"

class Control {
 public:
  // Starts this process's ORB against the naming service at `naming`
  // ("host:port"), unless it runs already, and waits up to 10 s for the
  // naming service to answer when something listens at its address.
  // Throws ControlError naming the address when none answers.
  explicit Control(const std::string& naming);

  std::vector<std::string> componentNames() const;
  std::vector<std::string> managerNames() const;
  // The component's control object; throws ControlError for an unknown name.
  Morlet::ComponentControl_ptr component(const std::string& name) const;
  Morlet::ManagerControl_ptr manager(const std::string& name) const;
  // The port's description; throws ControlError for an unknown port or an
  // unreachable component.
  Morlet::PortInfo port(const PortName& name) const;
  // The object that the service port `name` provides under the type name
  // `type`; throws ControlError naming the port when it has none, or for an
  // unknown component or port.
  CORBA::Object_ptr offer(const PortName& name, const std::string& type) const;

  // Connects two ports: an out-port and an in-port (either order) of one
  // record type, or two service ports. Returns the connection id. Warnings
  // (a second writer to an in-port, no consumer matched) go to `warnings`.
  std::string connect(const std::string& a, const std::string& b, const std::string& name,
                      std::vector<std::string>* warnings);
  // Drops every connection between the two ports; returns how many.
  std::size_t disconnect(const std::string& a, const std::string& b);

  // Lifecycle requests; each returns the state reached.
  std::string activate(const std::string& component);
  std::string deactivate(const std::string& component);
  std::string reset(const std::string& component);
  std::string state(const std::string& component);

  // What one component said when asked for its state.
  struct ComponentStatus {
    std::string name;
    bool answered = false;
    std::string state;       // when it answered
    std::size_t lost = 0;    // its connections whose peer does not answer
    bool timed_out = false;  // it did not answer in time (its process may be stopped or busy)
    std::string problem;     // why there is no state
  };
  // Asks every registered component for its state and connections, all at
  // once, each call waiting at most `timeout_s`; in the naming service's
  // order.
  std::vector<ComponentStatus> survey(double timeout_s) const;

  std::vector<std::pair<std::string, std::string>> configuration(const std::string& component);
  void configure(const std::string& component, const std::string& key, const std::string& value);

  // Asks a manager to shut its process down.
  void shutdown(const std::string& manager);

  // Waits until every named component is registered and answers; false
  // when `timeout_s` passes first.
  bool waitFor(const std::vector<std::string>& components, double timeout_s) const;

  // An object of this process that a connection can be watched by: when
  // this process ends, the far end drops connections made for it. It is a
  // Morlet::DataSource, the writer of this process's connections into
  // in-ports (PortWriter).
  CORBA::Object_ptr self() const { return self_.in(); }

 private:
  CORBA::Object_var self_;
};

// A connection from this process into an in-port: records are written as
// CDR bytes. Disconnected on destruction.
class PortWriter {
 public:
  PortWriter(Control& control, const std::string& in_port);
  ~PortWriter();
  PortWriter(const PortWriter&) = delete;
  PortWriter& operator=(const PortWriter&) = delete;

  const Morlet::PortInfo& info() const { return info_; }
  // Connections the in-port had before this one (it reads only the first).
  std::size_t othersConnected() const { return others_; }
  // Sends one record; throws ControlError when the port refused it.
  void write(const std::vector<unsigned char>& cdr, bool little_endian);
  // Samples of this connection that the component has not read yet.
  std::size_t unread() const;

 private:
  Control& control_;
  PortName name_;
  Morlet::PortInfo info_;
  std::size_t others_ = 0;
  std::string id_;
  Morlet::DataSink_var sink_;
};

// A connection from an out-port into this process: every record written is
// handed to `on_sample` (on an ORB thread). Disconnected on destruction,
// which waits for a call of `on_sample` in progress and lets no later one
// run.
class PortReader {
 public:
  using Handler = std::function<void(const unsigned char* data, std::size_t size, bool little_endian)>;
  PortReader(Control& control, const std::string& out_port, Handler on_sample);
  ~PortReader();
  PortReader(const PortReader&) = delete;
  PortReader& operator=(const PortReader&) = delete;

  const Morlet::PortInfo& info() const { return info_; }

 private:
  class Receiver;
  Control& control_;
  PortName name_;
  Morlet::PortInfo info_;
  std::string id_;
  Receiver* receiver_ = nullptr;
  PortableServer::ObjectId_var oid_;
};

}  // namespace morlet::control
