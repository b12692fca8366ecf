/*
 * Connects the service interfaces of two ports: one side's servants are activated and offered as
 * references, the other side's consumers take the references whose instance and type names match.
 * Providers and consumers are registered first; offers() then feeds the peer's connect(), and
 * disconnect() or deactivate() lets the references go. The port stores plain pointers to servants
 * and consumers and owns neither. Its lists are guarded by one mutex that is not recursive.
 */
#include "morlet/CorbaPort.h"

#include <stdexcept>

#include "ServantGuard.h"
#include "morlet/Orb.h"

namespace RTC {

// The pointer is borrowed, not duplicated: it stays good through one later setObject(), which
// keeps the replaced reference in previous_.
CORBA::Object_ptr CorbaConsumerBase::getObject() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_.in();
}

// Shifts the references by one place. After A, B and C are set in turn, current_ is C, previous_
// is B, and A is released, so a caller still using A survives the change to B but not the one to
// C.
bool CorbaConsumerBase::setObject(CORBA::Object_ptr object) {
  CORBA::Object_var released;  // let go outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  released = previous_._retn();
  previous_ = current_._retn();
  current_ = CORBA::Object::_duplicate(object);
  return true;
}

CorbaPort::CorbaPort(const char* name) : PortBase(name ? name : "", Direction::Service) {}

// Consumers and servants are members of the component, which may be gone
// already: only the ORB's hold on the servants is dropped here, and only if
// the component was never finalised.
CorbaPort::~CorbaPort() { deactivateServants(); }

// The pair of instance and type name must be new to the port. The servant is not activated until
// offers() is first called.
bool CorbaPort::registerProvider(const char* instance_name, const char* type_name,
                                 PortableServer::ServantBase& servant) {
  const std::string instance = instance_name ? instance_name : "";
  const std::string type = type_name ? type_name : "";
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& p : providers_) {
    if (p.instance_name == instance && p.type_name == type) return false;
  }
  providers_.push_back(Provider{instance, type, &servant, nullptr, false});
  return true;
}

bool CorbaPort::registerConsumer(const char* instance_name, const char* type_name, CorbaConsumerBase& consumer) {
  const std::string instance = instance_name ? instance_name : "";
  const std::string type = type_name ? type_name : "";
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& c : consumers_) {
    if (c.instance_name == instance && c.type_name == type) return false;
  }
  consumers_.push_back(Consumer{instance, type, &consumer, ""});
  return true;
}

std::vector<CorbaPort::Offer> CorbaPort::offers() {
  PortableServer::POA_var poa = PortableServer::POA::_duplicate(morlet::rootPoa());
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Offer> out;
  for (auto& p : providers_) {
    // Activated once; later calls build a new reference from the same object id, so all peers
    // reach the same servant.
    if (!p.active) {
      p.oid = poa->activate_object(p.servant);
      p.active = true;
      const std::string owner = fullName() + " (" + p.instance_name + ")";
      morlet::guardServant(p.servant, owner, [this] { reportFault(); });
    }
    Offer offer{p.instance_name, p.type_name, poa->id_to_reference(p.oid.in())};
    out.push_back(std::move(offer));
  }
  return out;
}

std::vector<std::string> CorbaPort::interfaces() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& p : providers_) out.push_back("provided " + p.instance_name + " " + p.type_name);
  for (const auto& c : consumers_) out.push_back("required " + c.instance_name + " " + c.type_name);
  return out;
}

// Returns how many consumers took a reference. The link is recorded even when that is zero.
std::size_t CorbaPort::connect(const Link& link, const std::vector<Offer>& peer_offers) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t bound = 0;
  for (auto& c : consumers_) {
    for (const auto& offer : peer_offers) {
      if (offer.instance_name != c.instance_name || offer.type_name != c.type_name) continue;
      if (c.consumer->setObject(offer.ref.in())) {
        // The latest link owns the binding. If links "a" and "b" both serve this consumer in turn,
        // bound_by is "b", and disconnect("a") leaves the consumer bound.
        c.bound_by = link.id;
        ++bound;
      }
      // The first offer with matching names decides, even if the consumer refused its reference.
      break;
    }
  }
  links_.push_back(link);
  return bound;
}

bool CorbaPort::disconnect(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool found = false;
  for (auto it = links_.begin(); it != links_.end(); ++it) {
    if (it->id == id) {
      links_.erase(it);
      found = true;
      break;
    }
  }
  for (auto& c : consumers_) {
    if (c.bound_by == id) {
      c.consumer->releaseObject();
      c.bound_by.clear();
    }
  }
  return found;
}

// Only marks the link; consumers keep their references until disconnect() or deactivate().
void CorbaPort::setLost(const std::string& id, bool lost) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& link : links_) {
    if (link.id == id) link.lost = lost;
  }
}

std::vector<CorbaPort::Link> CorbaPort::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return links_;
}

void CorbaPort::deactivate() {
  // Called before the lock is taken, since it locks the same mutex itself.
  deactivateServants();
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& c : consumers_) {
    if (!c.bound_by.empty()) {
      c.consumer->releaseObject();
      c.bound_by.clear();
    }
  }
  links_.clear();
}

void CorbaPort::deactivateServants() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& p : providers_) {
    if (!p.active) continue;
    // Cleared before the attempt, so a provider whose deactivation throws is not tried again.
    p.active = false;
    morlet::unguardServant(p.servant);
    try {
      PortableServer::POA_var poa = PortableServer::POA::_duplicate(morlet::rootPoa());
      poa->deactivate_object(p.oid.in());
    } catch (const std::exception&) {
      // the ORB is gone already, and the servant with it
    } catch (const CORBA::Exception&) {
    }
  }
}

}  // namespace RTC
