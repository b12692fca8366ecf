// The records of the small record file Ulx and the data ports
// that carry them: the one header a component includes for its records.
#pragma once

#include "Ulx.hh"
#include "morlet/DataPort.h"
