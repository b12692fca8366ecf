// The boundary between the ORB and servant code: an exception that escapes a
// servant operation is logged with the servant's owner and the operation,
// reported to the owner (a component enters its error state), and reaches
// the caller as a CORBA system exception. The process lives on.
#pragma once

#include <omniORB4/CORBA.h>

#include <functional>
#include <string>

namespace morlet {

void installServantGuard();

// `owner` names the servant in log lines ("Battery0.BatteryAlert"); `fault`
// is called on the ORB's thread after an exception escaped an operation.
void guardServant(omniServant* servant, const std::string& owner, std::function<void()> fault);
void unguardServant(omniServant* servant);

}  // namespace morlet
