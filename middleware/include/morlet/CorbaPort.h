// Service ports: RTC::CorbaPort offers servants of the component (providers)
// and holds references to servants of peers (consumers). Connecting two
// service ports binds each consumer to the peer's provider of the same
// instance and type name; disconnecting makes the consumer nil again.
#pragma once

#include <omniORB4/CORBA.h>

#include <mutex>
#include <string>
#include <vector>

#include "morlet/DataPort.h"

namespace RTC {

// Holds a peer's reference while its port is connected: the current one,
// and the one before it, so that a pointer got just before a change of
// connection stays valid through that change.
class CorbaConsumerBase {
 public:
  CorbaConsumerBase() = default;
  virtual ~CorbaConsumerBase() = default;
  CorbaConsumerBase(const CorbaConsumerBase&) = delete;
  CorbaConsumerBase& operator=(const CorbaConsumerBase&) = delete;

  // The peer's reference, nil until connected. The pointer stays valid until
  // the consumer's connection changes twice: test it and use it at once.
  CORBA::Object_ptr getObject() const;
  // Takes `object` (nil clears). False, and nothing changes, when it is not
  // of the consumer's interface.
  virtual bool setObject(CORBA::Object_ptr object);
  void releaseObject() { setObject(CORBA::Object::_nil()); }

 protected:
  mutable std::mutex mutex_;

 private:
  CORBA::Object_var current_;
  CORBA::Object_var previous_;
};

// A consumer of interface T: operator-> gives the typed reference (nil until
// connected; test getObject() with CORBA::is_nil first).
template <class T>
class CorbaConsumer : public CorbaConsumerBase {
 public:
  using ptr_type = typename T::_ptr_type;
  using var_type = typename T::_var_type;

  // Holds the reference for as long as the expression that called through
  // operator-> lasts, so a call in progress outlives a disconnection.
  class Call {
   public:
    explicit Call(ptr_type ref) : ref_(T::_duplicate(ref)) {}
    ptr_type operator->() const { return ref_.in(); }

   private:
    var_type ref_;
  };

  bool setObject(CORBA::Object_ptr object) override {
    var_type typed = T::_nil();
    if (!CORBA::is_nil(object)) {
      try {
        typed = T::_narrow(object);
      } catch (const CORBA::Exception&) {
        return false;
      }
      if (CORBA::is_nil(typed)) return false;
    }
    std::lock_guard<std::mutex> lock(typed_mutex_);
    if (!CorbaConsumerBase::setObject(object)) return false;
    previous_ = current_._retn();
    current_ = typed._retn();
    return true;
  }
  Call operator->() const { return Call(_ptr()); }
  // The typed reference; valid as getObject()'s is.
  ptr_type _ptr() const {
    std::lock_guard<std::mutex> lock(typed_mutex_);
    return current_.in();
  }

 private:
  mutable std::mutex typed_mutex_;
  var_type current_;
  var_type previous_;
};

class CorbaPort : public morlet::PortBase {
 public:
  explicit CorbaPort(const char* name);
  ~CorbaPort() override;

  // Offers `servant` under the two names. The component keeps the servant
  // alive as long as the port. False when the names are taken on this port.
  bool registerProvider(const char* instance_name, const char* type_name, PortableServer::ServantBase& servant);
  // Binds `consumer` to whatever peer provider of these names a connection
  // brings. False when the names are taken on this port.
  bool registerConsumer(const char* instance_name, const char* type_name, CorbaConsumerBase& consumer);

  // --- used by the middleware and the tools ---

  struct Offer {
    std::string instance_name;
    std::string type_name;
    CORBA::Object_var ref;
  };
  // References to the providers, activated in the process's ORB on first
  // use. Throws std::logic_error when no ORB runs.
  std::vector<Offer> offers();
  // "provided <instance> <type>" and "required <instance> <type>" lines.
  std::vector<std::string> interfaces() const;

  struct Link {
    std::string id;
    std::string name;
    std::string peer;
    bool lost = false;  // the peer does not answer
  };
  // Records connection `link` and binds every consumer to the peer offer of
  // the same names. Returns the number of consumers bound.
  std::size_t connect(const Link& link, const std::vector<Offer>& peer_offers);
  // Drops a connection; the consumers it bound go nil. False if unknown.
  bool disconnect(const std::string& id);
  std::vector<Link> connections() const;
  // The peer of a connection does not answer (true) or answers (false).
  void setLost(const std::string& id, bool lost);

  // Takes the servants out of the ORB; calls into them no longer arrive.
  // The owning component calls it before it is destroyed.
  void deactivate();

 private:
  void deactivateServants();
  struct Provider {
    std::string instance_name;
    std::string type_name;
    PortableServer::ServantBase* servant;
    PortableServer::ObjectId_var oid;  // set once activated
    bool active;
  };
  struct Consumer {
    std::string instance_name;
    std::string type_name;
    CorbaConsumerBase* consumer;
    std::string bound_by;  // connection id, empty when nil
  };
  mutable std::mutex mutex_;
  std::vector<Provider> providers_;
  std::vector<Consumer> consumers_;
  std::vector<Link> links_;
};

}  // namespace RTC
