// The records of the common revision of the records (Corvane) and the data ports
// that carry them, with the helpers for text members: the one header a
// component includes for its records.
#pragma once

#include "Corvane.hh"
#include "morlet/DataPort.h"
#include "morlet/TextMember.h"
