// OverheadLocator: corrects the robot's pose by looking at the ceiling. Each
// cycle it takes the newest camera frame, tracks the camera's block on the
// stored ceiling map (BlockMatching) around the map pose it follows, and
// every 8th cycle publishes that pose as a map pose and as the robot's pose
// in the world; the odometry's pose coming back re-seeds it. A pose is
// published only from a camera frame that has given none yet and is younger
// than "MaxFrameAge", never from a frame that repeats the one before while
// the odometry moved on ("FrozenViewDistance", "FrozenViewAngle"), and
// never without a ceiling map; the odometry goes on with the wheels
// meanwhile. It also keeps
// the trajectory log, prints each published pose and shows its block to an
// outside viewer through the shared-memory block.
#pragma once

#include "Records.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "BlockMatching.h"
#include "CeilingMap.h"
#include "FrameFreshness.h"
#include "FrozenView.h"
#include "ImageData.h"
#include "SharedBlock.h"
#include "morlet/ConfigTable.h"
#include "morlet/DataFlowComponentBase.h"

namespace RTC {
class Manager;
}

// The component's profile, ending with an empty key; the configuration's
// defaults are added from the component's parameter table
// (OverheadLocator::profile()).
extern const char* const overheadlocator_spec[];

// Registers the component type "OverheadLocator" with the manager; the
// manager finds it by this unmangled name when it loads the module.
extern "C" void OverheadLocatorInit(RTC::Manager* manager);

class OverheadLocator : public RTC::DataFlowComponentBase {
 public:
  explicit OverheadLocator(RTC::Manager* manager);
  ~OverheadLocator() override;

  // overheadlocator_spec with a "conf.default.<key>" entry for every
  // parameter: the profile the component type is registered with.
  static quarn::Properties profile();

  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onStartup(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onShutdown(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;

  // The configuration in force, checked: one "key = value: reason" per
  // value that no lookup table can be built from. Activation fails with
  // any of them.
  morlet::ConfigCheck validate() const;

  // The pause at the end of every cycle, 10 ms by default: it bounds the
  // cycle rate below 100 a second whatever the execution context's rate.
  // Tests set it to zero.
  void setCyclePause(std::chrono::microseconds pause) { cycle_pause_ = pause; }
  // The shared block's key: 16000, or the manager configuration's
  // "OverheadLocator.shared_key" (so that two systems on one machine each
  // have their own); tests may set it before the component is initialised.
  static constexpr const char* kSharedKeySetting = "OverheadLocator.shared_key";
  void useSharedBlockKey(int key) { shared_key_ = key; }

 private:
  // Takes one camera frame, if one came; a frame that does not check out
  // leaves the previous one in use.
  void takeFrame();
  // Re-seeds the map pose from the newest localised pose waiting.
  void takeLocalizedPose();
  // One tracking step on the current frame when `camera` (frames are
  // read), then the shared block.
  void track(bool camera);
  // Whether this cycle may publish; says once when publishing stops for a
  // frame that is missing or too old, and once when it starts again.
  bool measurementCurrent();
  // False, said once, while the camera repeats one image and the odometry
  // moved on since it came; said once more when the image changes again.
  bool viewLive();
  // Both out-ports, the console line and the trajectory log.
  void publish();

  // Port records and ports, in registration order.
  RTC::TimedOctetSeq camera_data_;
  RTC::InPort<RTC::TimedOctetSeq> camera_data_in_;
  Ulx::TimedPose2D localized_position_;
  RTC::InPort<Ulx::TimedPose2D> localized_position_in_;
  RTC::TimedOdometry ceiling_odometry_;
  RTC::OutPort<RTC::TimedOdometry> ceiling_odometry_out_;
  RTC::TimedDoubleSeq ceiling_odometry_d_;
  RTC::OutPort<RTC::TimedDoubleSeq> ceiling_odometry_d_out_;
  Ulx::TimedPose2D ceiling_position_;
  RTC::OutPort<Ulx::TimedPose2D> ceiling_position_out_;

  // Key, default, member and unit of each parameter, in binding order.
  static const morlet::Parameter<OverheadLocator> kParameters[];

  // Configuration. x_pos_, y_pos_ and theta_ also hold the tracked map
  // pose: they start at the configured values and every cycle moves them.
  std::string navigation_map_;
  std::string offline_image_;
  unsigned int x_pos_ = 0;
  unsigned int y_pos_ = 0;
  double theta_ = 0.0;
  unsigned short block_resolution_ = 0;
  unsigned short block_size_ = 0;
  double block_coefficient_ = 0.0;
  unsigned short search_scope_ = 0;  // bound only
  unsigned short black_white_value_ = 0;
  int center_x_ = 0;
  int center_y_ = 0;
  double real_map_height_ = 0.0;       // bound only
  double real_map_width_ = 0.0;        // bound only
  double virtual_map_height_ = 0.0;    // bound only
  double virtual_map_width_ = 0.0;     // bound only
  double max_frame_age_ = 0.0;         // seconds
  double frozen_view_distance_ = 0.0;  // m
  double frozen_view_angle_ = 0.0;     // rad

  overhead_locator::BlockMatching matcher_;
  overhead_locator::CeilingMap map_;
  overhead_locator::ImageData frame_;  // the frame in use, grey
  overhead_locator::SharedBlock shared_;
  int shared_key_ = overhead_locator::kSharedBlockKey;
  std::vector<std::uint8_t> black_block_;  // what the shared block shows when nothing was tracked
  std::FILE* trajectory_ = nullptr;        // open from initialisation to shutdown
  // Cycles left before the next publication; the first cycle publishes,
  // and the count runs on across deactivation.
  int delay_count_ = 0;
  overhead_locator::FrameFreshness freshness_;
  bool skipping_ = false;  // publishing stopped, and the warning given
  overhead_locator::FrozenView frozen_view_;
  bool frozen_said_ = false;  // publishing stopped for a frozen view, and the warning given
  std::chrono::microseconds cycle_pause_{10000};
};
