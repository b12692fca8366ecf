// The servants through which other processes reach this one: a component's
// control and port wiring, the manager, and the receiving end of a data
// connection.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "Morlet.hh"
#include "SharedArena.h"
#include "morlet/DataFlowComponentBase.h"

namespace RTC {
class Manager;
}

namespace morlet {

class LinkMonitor;

// The receiving end of one connection into an in-port.
class SinkServant : public POA_Morlet::DataSink {
 public:
  SinkServant(InPortBase& port, std::string connection_id) : port_(port), id_(std::move(connection_id)) {}
  // Decodes the sample into the connection's buffer; false, logged, when
  // the bytes are not one record of the port's type.
  CORBA::Boolean put(CORBA::Boolean little_endian, const Morlet::Octets& data) override;
  // A timed byte sequence in two parts: the in-port keeps the body's buffer.
  CORBA::Boolean put_split(CORBA::Boolean little_endian, const Morlet::Octets& head,
                           const Morlet::Octets& body) override;
  // The same with the body in the writer's shared memory: copied out into
  // the connection's buffer. 2 when the segment is not the writer's one of
  // this machine and user (see SharedReader); 3, the sample counted as lost,
  // when its block no longer holds the stamp told (see SharedArena).
  CORBA::Short put_shared(CORBA::Boolean little_endian, const Morlet::Octets& head, CORBA::Long segment,
                          CORBA::ULongLong check, CORBA::ULongLong offset, CORBA::ULongLong size) override;
  InPortBase& port() const { return port_; }
  const std::string& connectionId() const { return id_; }

 private:
  InPortBase& port_;
  std::string id_;
  // The writer's shared memory, attached once per process.
  SharedReader shared_;
};

// What an out-port is known by as the writer of its connections into
// in-ports of other processes.
class SourceServant : public POA_Morlet::DataSource {};

class ComponentServant : public POA_Morlet::ComponentControl {
 public:
  // `monitor` (may be null) watches the connections that leave the process.
  ComponentServant(RTC::DataFlowComponentBase& component, Morlet::ManagerControl_ptr owner, LinkMonitor* monitor)
      : component_(component), owner_(Morlet::ManagerControl::_duplicate(owner)), monitor_(monitor) {}
  // The out-ports' objects go with it: connections from them are dropped.
  ~ComponentServant() override;

  char* instance_name() override;
  char* type_name() override;
  char* state() override;
  Morlet::PortInfoList* ports() override;
  Morlet::CycleInfo cycles() override;
  Morlet::ManagerControl_ptr owner() override;
  char* activate() override;
  char* deactivate() override;
  char* reset() override;
  Morlet::ConfigEntryList* configuration() override;
  void set_configuration(const char* key, const char* value) override;
  Morlet::DataSource_ptr source(const char* port) override;
  Morlet::DataSink_ptr attach_in(const char* port, const Morlet::Connection& conn, const char* repository_id,
                                 CORBA::Object_ptr writer) override;
  void attach_out(const char* port, const Morlet::Connection& conn, const char* repository_id,
                  Morlet::DataSink_ptr sink) override;
  Morlet::ServiceOfferList* offers(const char* port) override;
  CORBA::ULong attach_service(const char* port, const Morlet::Connection& conn,
                              const Morlet::ServiceOfferList& peer_offers, CORBA::Object_ptr peer) override;
  CORBA::Boolean detach(const char* connection_id) override;

 private:
  char* request(bool (RTC::DataFlowComponentBase::*ask)(), const char* what);
  // Drops a connection from every port; false when none held it.
  bool dropConnection(const std::string& id);
  // Marks a connection lost (its peer does not answer) or not, on every port.
  void markLost(const std::string& id, bool lost);
  // Has the monitor watch `peer` for a connection unless it lives here; with
  // `interface_id`, a peer not of that interface counts as gone.
  void watch(const std::string& id, const std::string& what, CORBA::Object_ptr peer,
             const std::string& interface_id = std::string());

  RTC::DataFlowComponentBase& component_;
  Morlet::ManagerControl_var owner_;
  LinkMonitor* monitor_;
  // The out-ports' objects, made when first asked for.
  struct Source {
    PortableServer::ObjectId_var oid;
    Morlet::DataSource_var ref;
  };
  std::mutex sources_mutex_;
  std::map<std::string, Source> sources_;
};

class ManagerServant : public POA_Morlet::ManagerControl {
 public:
  explicit ManagerServant(RTC::Manager& manager) : manager_(manager) {}
  char* name() override;
  CORBA::Long pid() override;
  Morlet::ComponentControlList* components() override;
  void shutdown() override;

 private:
  RTC::Manager& manager_;
};

}  // namespace morlet
