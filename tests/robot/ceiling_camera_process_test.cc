// The simulated ceiling camera behind the frame grabber's program, with the
// simulated servo controller sharing the base's true pose: the frames on
// "ImageData" are the view from the pose in the controller's pose file,
// before and after a wheel has turned the base.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Corvane.hh"
#include "morlet/DataPort.h"
#include "morlet/cdr_input.h"
#include "CameraFrame.h"
#include "CeilingCamera.h"
#include "CeilingMap.h"
#include "ServoSimProcess.h"
#include "TruePoseFile.h"
#include "eventually.h"
#include "svm.h"
#include "system_fixture.h"
#include "test_files.h"

using morlet::control::PortReader;
using servo_sim::testing::ServoSimProcess;
using test_support::eventually;
using test_support::readFile;

namespace {

const std::string kBin = TEST_BIN_DIR;
// The grabber draws from this map and ceilingMap() reads it too; the byte-exact comparisons need
// both sides to use the same file.
const std::string kMap = std::string(SAMPLE_CEILING) + "rotMarveskCeiling.BMP";

// The newest frame record the grabber wrote, and how many came.
class Frames {
 public:
  // The returned handler keeps a pointer to this object, so a Frames must outlive the PortReader
  // it is given to; the test declares it before the reader for that reason. The record is decoded
  // before the lock is taken, which keeps the lock to the count and the copy.
  PortReader::Handler handler() {
    return [this](const unsigned char* data, std::size_t size, bool little_endian) {
      RTC::TimedOctetSeq record;
      morlet::CdrInput in(data, size, little_endian);
      record <<= in;
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
      last_.assign(record.data.get_buffer(), record.data.get_buffer() + record.data.length());
    };
  }
  std::size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  // Hands out a copy, so a frame that arrives during a comparison cannot change the bytes being
  // compared. A count() taken beside it locks separately and may already include a newer frame.
  std::vector<std::uint8_t> last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }

 private:
  mutable std::mutex mutex_;
  std::size_t count_ = 0;
  std::vector<std::uint8_t> last_;
};

ceilinggen::GreyMap ceilingMap() {
  overhead_locator::CeilingMap map;
  std::string message;
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
  // after a failed read the function goes on with whatever the map holds.
  EXPECT_TRUE(map.ReadNavigationMap(kMap, &message)) << message;
  ceilinggen::GreyMap grey;
  grey.width = static_cast<int>(map.image().width());
  grey.height = static_cast<int>(map.image().height());
  // Row by row, so the pixel at column c and row r lands at index r * width + c.
  for (std::uint32_t r = 0; r < map.image().height(); ++r)
    for (std::uint32_t c = 0; c < map.image().width(); ++c) grey.pixels.push_back(map.image().at(c, r));
  return grey;
}

// What the grabber sends for the view from `pose`: the camera's frame,
// mirrored left to right by the grabber's default flip.
std::vector<std::uint8_t> sentFrame(const ceilinggen::GreyMap& map, const true_pose::TruePose& pose) {
  std::vector<std::uint8_t> camera = ceiling_camera::renderFrame(map, pose.x_m, pose.y_m, pose.heading_rad);
  cv::Mat flipped;
  // The inner Mat only wraps the camera's buffer, so that vector must live until the flip is done.
  // Flip code 1 mirrors about the vertical axis. The result is newly allocated without gaps
  // between rows, so 640 * 480 pixels at 3 bytes copy out as one run of 921600 bytes.
  cv::flip(cv::Mat(480, 640, CV_8UC3, camera.data()), flipped, 1);
  return std::vector<std::uint8_t>(flipped.data, flipped.data + flipped.total() * 3);
}

// Why the newest frame is not `expected`, for a failure's message.
std::string describe(const std::vector<std::uint8_t>& record, const std::vector<std::uint8_t>& expected,
                     std::size_t count) {
  frame_grabber::DecodedFrame frame;
  std::string message;
  if (frame_grabber::decodeFrame(record.data(), record.size(), &frame, &message) != frame_grabber::FrameStatus::Ok)
    return std::to_string(count) + " frames; the newest does not decode: " + message;
  std::size_t differ = 0;
  // Bounded by both sizes, since this also runs on frames of the wrong size; bytes beyond the
  // shorter one are not counted, and the printed dimensions reveal such a mismatch.
  for (std::size_t i = 0; i < expected.size() && i < frame.view.stride * frame.view.height; ++i)
    differ += frame.view.pixels[i] != expected[i];
  return std::to_string(count) + " frames; the newest is " + std::to_string(frame.view.width) + "x" +
         std::to_string(frame.view.height) + "x" + std::to_string(frame.view.channels) + ", " + std::to_string(differ) +
         " bytes differ";
}

bool shows(const std::vector<std::uint8_t>& record, const std::vector<std::uint8_t>& expected) {
  frame_grabber::DecodedFrame frame;
  if (frame_grabber::decodeFrame(record.data(), record.size(), &frame) != frame_grabber::FrameStatus::Ok) return false;
  // Must come before the comparison, which reads expected.size() bytes from the frame whatever its
  // size. A stride of 1920 is 640 * 3, so the rows carry no padding and can be compared as one
  // block.
  if (frame.view.width != 640 || frame.view.height != 480 || frame.view.channels != 3 || frame.view.stride != 1920)
    return false;
  return std::equal(expected.begin(), expected.end(), frame.view.pixels);
}

TEST(CeilingCameraProcesses, the_grabber_sends_the_view_from_the_true_pose_as_the_simulated_base_moves) {
  test_system::System system;
  const std::string pose_file = system.dir() + "/true-pose";
  // The heading is minus a quarter turn, in radians.
  ServoSimProcess sim(SERVO_SIM_PROGRAM, system.dir() + "/servo-tty",
                      {"--pose-file", pose_file, "--start-pose", "3.52,7.35,-1.5707963267948966"});

  morlet::control::SpawnOptions options;
  options.argv = {kBin + "/FrameGrabberComp",
                  "-o",
                  "manager.name=grabber",
                  "-o",
                  "corba.naming_service=" + system.naming(),
                  "-o",
                  "manager.modules.path=" + std::string(TEST_MODULE_DIR),
                  "-o",
                  "manager.modules.load=CeilingCamera",
                  "-o",
                  "FrameGrabber.source=ceiling:" + kMap + "," + pose_file,
                  "-o",
                  "FrameGrabber0.conf.default.CaptureWindow=off"};
  options.workdir = system.dir();
  options.log_file = system.dir() + "/grabber.log";
  morlet::control::Process grabber(options);
  ASSERT_TRUE(system.control().waitFor({"FrameGrabber0"}, 30.0)) << readFile(options.log_file);
  Frames frames;
  // Connected before the activation below, so the reader is in place when the grabber starts to
  // send.
  PortReader reader(system.control(), "FrameGrabber0.ImageData", frames.handler());
  ASSERT_EQ(system.control().activate("FrameGrabber0"), "ACTIVE") << readFile(options.log_file);

  const ceilinggen::GreyMap map = ceilingMap();
  std::string message;
  // Read back from the file instead of repeating the numbers given at the start, so the expected
  // view is drawn from the same pose the camera reads.
  const std::optional<true_pose::TruePose> start = true_pose::readTruePose(pose_file, &message);
  ASSERT_TRUE(start) << message;
  const std::vector<std::uint8_t> at_start = sentFrame(map, *start);
  ASSERT_TRUE(eventually(
      "a frame of the start pose", [&] { return shows(frames.last(), at_start); }, 30.0))
      << describe(frames.last(), at_start, frames.count()) << "\n"
      << readFile(options.log_file);

  // The right wheel alone turns the base to the left about the left wheel.
  svm_handle_t link = nullptr;
  ASSERT_EQ(svm_open(&link, sim.link().c_str(), 2, 921600), SVM_OK);
  const svm_config_t config[2] = {{0, INT32_MIN, INT32_MAX, -1, -1, 0}, {0, INT32_MIN, INT32_MAX, 1, 1, 0}};
  const svm_param_t param[2] = {{10, 0, 0, 50, 0, 0, 8431, 65000}, {10, 0, 0, 50, 0, 0, 8431, 65000}};
  ASSERT_EQ(svm_set_config(link, config), SVM_OK);
  ASSERT_EQ(svm_set_param(link, param), SVM_OK);
  ASSERT_EQ(svm_set_mode(link, SVM_MODE_VELOCITY), SVM_OK);
  // Index 0 is the left wheel, held still, and index 1 the right.
  const int16_t veloc[2] = {0, 8000};
  // Twenty commands 10 ms apart drive the wheel for at least 200 ms, with gaps far below the
  // watchdog's 100 ms, so it should not stop in between.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(svm_set_veloc(link, veloc), SVM_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  svm_close(&link);
  // At rest (the controller's watchdog stops the wheel 100 ms after the
  // last command), the file holds the pose it came to.
  std::optional<true_pose::TruePose> moved;
  // Two reads 150 ms apart with the same time stamp mean that no newer pose was written between
  // them. The heading condition rules out the rest before the wheel turned: from about -1.571 the
  // base must pass about -1.471. A failed read only makes the condition false, and it is tried
  // again.
  ASSERT_TRUE(eventually(
      "the base at rest, turned left",
      [&] {
        const auto before = true_pose::readTruePose(pose_file, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        moved = true_pose::readTruePose(pose_file, nullptr);
        return before && moved && before->time_s == moved->time_s && moved->heading_rad > start->heading_rad + 0.1;
      },
      10.0));
  const std::vector<std::uint8_t> after = sentFrame(map, *moved);
  ASSERT_TRUE(eventually(
      "a frame of the pose the base came to", [&] { return shows(frames.last(), after); }, 30.0))
      << describe(frames.last(), after, frames.count());
  // Without this, a turn too small to change the picture would let the check above pass on a frame
  // of the start pose.
  EXPECT_FALSE(shows(frames.last(), at_start));

  EXPECT_EQ(system.control().deactivate("FrameGrabber0"), "INACTIVE");
  EXPECT_EQ(morlet::control::describeStatus(grabber.stop(15.0)), "exited 0") << readFile(options.log_file);
}

}  // namespace
