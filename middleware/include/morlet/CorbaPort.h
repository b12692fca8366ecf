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

// Holds a peer's reference while its port is connected.
class CorbaConsumerBase {
 public:
  CorbaConsumerBase() = default;
  virtual ~CorbaConsumerBase() = default;
  CorbaConsumerBase(const CorbaConsumerBase&) = delete;
  CorbaConsumerBase& operator=(const CorbaConsumerBase&) = delete;

  // The peer's reference, nil until connected. The pointer stays valid for
  // the consumer's life, even after a disconnection.
  CORBA::Object_ptr getObject() const;
  // Takes `object` (nil clears). False, and nothing changes, when it is not
  // of the consumer's interface.
  virtual bool setObject(CORBA::Object_ptr object);
  void releaseObject() { setObject(CORBA::Object::_nil()); }

 protected:
  mutable std::mutex mutex_;

 private:
  // Every reference ever held: callers may still use a pointer they got
  // before a disconnection.
  std::vector<CORBA::Object_var> held_;
  CORBA::Object_ptr current_ = CORBA::Object::_nil();
};

// A consumer of interface T: operator-> gives the typed reference (nil until
// connected; test getObject() with CORBA::is_nil first).
template <class T>
class CorbaConsumer : public CorbaConsumerBase {
 public:
  using ptr_type = typename T::_ptr_type;
  using var_type = typename T::_var_type;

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
    current_ = typed.in();
    held_.push_back(typed._retn());
    return true;
  }
  ptr_type operator->() const { return _ptr(); }
  ptr_type _ptr() const {
    std::lock_guard<std::mutex> lock(typed_mutex_);
    return current_;
  }

 private:
  mutable std::mutex typed_mutex_;
  std::vector<var_type> held_;
  ptr_type current_ = T::_nil();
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
