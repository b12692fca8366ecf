// Where components and managers are found across processes: the CORBA
// naming service. Everything of the middleware lives in one context,
// "morlet", as "<instance>.rtc" for a component and "<name>.mgr" for a
// manager.
#pragma once

#include <omniORB4/CORBA.h>

#include <string>
#include <vector>

namespace morlet::naming {

enum class Kind { Component, Manager };

// The naming service used from now on, as "host:port"; by default the one
// the ORB was started with.
void setAddress(const std::string& address);

// Binds `object` under `name`. A name held by an object that still answers
// is refused; one left behind by a process that ended is taken over.
// False, with the reason in `message`, when refused or the naming service
// cannot be reached.
bool bind(Kind kind, const std::string& name, CORBA::Object_ptr object, std::string* message);
// True when `name` is bound to an object other than `object` that still
// answers, with "the name ... is taken by a running ..." in `message`. False
// also when the naming service cannot be reached.
bool taken(Kind kind, const std::string& name, CORBA::Object_ptr object, std::string* message);
// Removes the binding if it still refers to `object` (nil: whatever it is).
void unbind(Kind kind, const std::string& name, CORBA::Object_ptr object);
// The object bound under `name`; nil, with the reason in `message`, when
// there is none or the naming service cannot be reached.
CORBA::Object_ptr resolve(Kind kind, const std::string& name, std::string* message);
// Names bound of one kind, sorted. Throws std::runtime_error naming the
// naming service when it cannot be reached.
std::vector<std::string> list(Kind kind);
// True when the naming service answers.
bool reachable();

}  // namespace morlet::naming
