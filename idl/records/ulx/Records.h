// The records of the small record file Ulx and the data ports
// that carry them, with the helpers for text members: the one header a
// component includes for its records.
#pragma once

#include "Ulx.hh"
#include "morlet/DataPort.h"
#include "morlet/TextMember.h"
