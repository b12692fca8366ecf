#include "PeerCheck.h"

#include "morlet/Orb.h"

namespace morlet {

CORBA::Object_ptr ownReference(CORBA::Object_ptr ref, unsigned long call_timeout_ms) {
  if (CORBA::is_nil(ref)) return CORBA::Object::_nil();
  // A reference made from the object's IOR is a proxy of its own; one made
  // by _duplicate shares the proxy, and with it the time-out.
  CORBA::String_var ior = orb()->object_to_string(ref);
  CORBA::Object_var own = orb()->string_to_object(ior.in());
  omniORB::setClientCallTimeout(own.in(), static_cast<CORBA::ULong>(call_timeout_ms));
  return own._retn();
}

}  // namespace morlet
