/*
 * Keeps names for managers and components in a CORBA naming service, inside one context called
 * "morlet". The operations fetch that context anew through context(), so they hold no connection
 * state; only the address override is shared, under g_mutex. bind() and taken() treat an entry
 * whose object no longer answers as free, which lets a restarted process take its old name back.
 */
#include "morlet/Naming.h"

#include <omniORB4/Naming.hh>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "morlet/Orb.h"

namespace morlet::naming {

namespace {

// The kind is part of the key, so a manager and a component may share a name.
const char* kindText(Kind kind) { return kind == Kind::Component ? "rtc" : "mgr"; }

CosNaming::Name nameOf(const std::string& id, const char* kind) {
  CosNaming::Name name;
  name.length(1);
  name[0].id = id.c_str();
  name[0].kind = kind;
  return name;
}

std::mutex g_mutex;
std::string g_address;
// Separate from the address, so that an empty address given to setAddress() still overrides the
// ORB's setting.
bool g_address_set = false;

std::string address() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_address_set ? g_address : orbSettings().naming_service;
}

std::string where() {
  const std::string ns = address();
  return ns.empty() ? std::string("(none configured)") : ns;
}

// The "morlet" context, made on first use.
CosNaming::NamingContext_ptr context() {
  CORBA::ORB_ptr o = orb();
  if (CORBA::is_nil(o)) throw std::runtime_error("the ORB is not started");
  const std::string ns = address();
  if (ns.empty()) throw std::runtime_error("no naming service configured");
  CORBA::Object_var obj = o->string_to_object(("corbaloc::" + ns + "/NameService").c_str());
  CosNaming::NamingContext_var root = CosNaming::NamingContext::_narrow(obj);
  if (CORBA::is_nil(root)) throw std::runtime_error("not a naming service");
  const CosNaming::Name ctx_name = nameOf("morlet", "");
  try {
    CORBA::Object_var ctx = root->resolve(ctx_name);
    // The caller owns the returned reference; the callers here hold it in a _var.
    return CosNaming::NamingContext::_narrow(ctx);
  } catch (const CosNaming::NamingContext::NotFound&) {
  }
  try {
    return root->bind_new_context(ctx_name);
  } catch (const CosNaming::NamingContext::AlreadyBound&) {
    CORBA::Object_var ctx = root->resolve(ctx_name);  // made by someone else meanwhile
    return CosNaming::NamingContext::_narrow(ctx);
  }
}

// Asks the object itself. An exception, a timeout included, counts as gone.
bool alive(CORBA::Object_ptr object) {
  try {
    return !object->_non_existent();
  } catch (const CORBA::Exception&) {
    return false;
  }
}

}  // namespace

void setAddress(const std::string& a) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_address = a;
  g_address_set = true;
}

// Manager.cc searches messages for "is taken" to recognise this case, so that wording must stay.
static std::string takenBy(Kind kind, const std::string& name) {
  return "the name " + name + " is taken by a running " + (kind == Kind::Component ? "component" : "manager");
}

bool taken(Kind kind, const std::string& name, CORBA::Object_ptr object, std::string* message) {
  try {
    CosNaming::NamingContext_var ctx = context();
    CORBA::Object_var held = ctx->resolve(nameOf(name, kindText(kind)));
    // An entry for the same object is not a conflict, so checking one's own name gives false.
    if (CORBA::is_nil(held) || held->_is_equivalent(object) || !alive(held)) return false;
    if (message) *message = takenBy(kind, name);
    return true;
  } catch (...) {
    return false;  // not bound, or no naming service: binding later says which
  }
}

// Tries a plain bind first and looks at the holder only if the name exists. Binding the same
// object again succeeds.
bool bind(Kind kind, const std::string& name, CORBA::Object_ptr object, std::string* message) {
  try {
    CosNaming::NamingContext_var ctx = context();
    const CosNaming::Name n = nameOf(name, kindText(kind));
    try {
      ctx->bind(n, object);
      return true;
    } catch (const CosNaming::NamingContext::AlreadyBound&) {
    }
    CORBA::Object_var held = ctx->resolve(n);
    if (!CORBA::is_nil(held) && !held->_is_equivalent(object) && alive(held)) {
      if (message) *message = takenBy(kind, name);
      return false;
    }
    // Reached when the entry is nil, our own or dead, so replacing it takes no name from a running
    // object.
    ctx->rebind(n, object);
    return true;
  } catch (const CORBA::Exception& e) {
    if (message) *message = "naming service at " + where() + ": " + describe(e);
  } catch (const std::exception& e) {
    if (message) *message = "naming service at " + where() + ": " + e.what();
  }
  return false;
}

// Failures are swallowed, because this runs during take-down.
void unbind(Kind kind, const std::string& name, CORBA::Object_ptr object) {
  try {
    CosNaming::NamingContext_var ctx = context();
    const CosNaming::Name n = nameOf(name, kindText(kind));
    // With a nil object the ownership check is skipped and whatever holds the name is removed.
    if (!CORBA::is_nil(object)) {
      CORBA::Object_var held = ctx->resolve(n);
      if (!held->_is_equivalent(object)) return;  // someone else's now
    }
    ctx->unbind(n);
  } catch (const CORBA::Exception&) {
    // gone already, or the naming service went first: nothing to undo
  } catch (const std::exception&) {
  }
}

// Returns a reference the caller must release, or nil with a message. NotFound is caught first to
// tell an unknown name from a failing service.
CORBA::Object_ptr resolve(Kind kind, const std::string& name, std::string* message) {
  try {
    CosNaming::NamingContext_var ctx = context();
    return ctx->resolve(nameOf(name, kindText(kind)));
  } catch (const CosNaming::NamingContext::NotFound&) {
    if (message) *message = std::string("no ") + (kind == Kind::Component ? "component" : "manager") + " named " + name;
  } catch (const CORBA::Exception& e) {
    if (message) *message = "naming service at " + where() + ": " + describe(e);
  } catch (const std::exception& e) {
    if (message) *message = "naming service at " + where() + ": " + e.what();
  }
  return CORBA::Object::_nil();
}

std::vector<std::string> list(Kind kind) {
  std::vector<std::string> names;
  try {
    CosNaming::NamingContext_var ctx = context();
    CosNaming::BindingList_var bindings;
    CosNaming::BindingIterator_var rest;
    // Entries beyond the requested count would come through the iterator, which lives in the
    // naming service and is destroyed below to free it there.
    ctx->list(100000, bindings, rest);
    for (CORBA::ULong i = 0; i < bindings->length(); ++i) {
      const CosNaming::Name& n = bindings[i].binding_name;
      // The context holds both kinds, so entries of the other kind are skipped.
      if (n.length() == 1 && std::string(n[0].kind.in()) == kindText(kind)) names.emplace_back(n[0].id.in());
    }
    if (!CORBA::is_nil(rest)) rest->destroy();
  } catch (const CORBA::Exception& e) {
    throw std::runtime_error("naming service at " + where() + ": " + describe(e));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Does more than probe: context() creates the "morlet" context if it is not there yet.
bool reachable() {
  try {
    CosNaming::NamingContext_var ctx = context();
    return !CORBA::is_nil(ctx);
  } catch (...) {
    return false;
  }
}

}  // namespace morlet::naming
