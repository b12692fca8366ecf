// The program FrameGrabberComp as a process: a camera parameter file that
// is there but malformed stops the creation, which the program reports and
// ends with an abort.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "ScratchDir.h"
#include "run_program.h"

namespace {

using process::testing::ScopedWorkingDir;
using process::testing::ScratchDir;

TEST(FrameGrabberProgram, malformed_parameter_file_names_the_file_and_aborts_the_creation) {
  ScratchDir dir;
  dir.write("drelk_cameraparam.xml", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<intrinsic>\n");
  ScopedWorkingDir in_dir(dir.path());
  const test_support::ProgramResult r = test_support::runProgram(
      {FRAME_GRABBER_PROGRAM, "-o", "corba.naming_service=", "-o", "FrameGrabber.source=video:none.avi"}, 60.0, true);
  EXPECT_EQ(r.exit_code, 128 + SIGABRT) << r.out;
  EXPECT_NE(r.out.find("camera parameter file 'drelk_cameraparam.xml' is malformed: line 3: "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Component create failed.\n"), std::string::npos) << r.out;
}

}  // namespace
