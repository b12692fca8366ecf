// Telling a peer in another process that is gone for good from one that
// does not answer for a while.
#pragma once

#include <omniORB4/CORBA.h>

namespace morlet {

// A reference to the object of `ref` that nobody else holds: settings made on
// it (a call time-out) stay its own. Needs the ORB.
CORBA::Object_ptr ownReference(CORBA::Object_ptr ref, unsigned long call_timeout_ms);

}  // namespace morlet
