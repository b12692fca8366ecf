// A temporary directory of a test's own, removed with its contents.
#pragma once

#include "ScratchDir.h"

namespace vemmet::testing {

using TempDir = process::testing::ScratchDir;

}  // namespace vemmet::testing
