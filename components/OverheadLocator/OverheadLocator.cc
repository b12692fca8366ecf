/*
 * Tracks a pose on a ceiling map by matching camera frames against it, and publishes the world
 * pose that follows from it. Each cycle takes at most one frame, lets a localized pose re-seed the
 * map pose, matches, and then publishes if the countdown has run out and the measurement is
 * current. x_pos_, y_pos_ and theta_ carry the pose between these steps and from cycle to cycle.
 * Initialisation opens the shared block and the log, startup reads the map, and activation checks
 * the settings and prepares the lookup table; the cycle relies on all of them.
 */
#include "OverheadLocator.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <thread>

#include "MapFrame.h"
#include "morlet/Manager.h"
#include "quarn/TimeValue.h"
#include "quarn/stringutil.h"

using overhead_locator::TableStatus;
using overhead_locator::TrackStatus;

// clang-format off
const char* const overheadlocator_spec[] = {
    "implementation_id", "OverheadLocator",
    "type_name", "OverheadLocator",
    "description", "OverheadLocator",
    "version", "1.0.0",
    "vendor", "Ostrel and Zanvor",
    "category", "Navigation",
    "activity_type", "PERIODIC",
    "kind", "DataFlowComponent",
    "max_instance", "1",
    "language", "C++",
    "lang_type", "compile",
    ""};
// clang-format on

const morlet::Parameter<OverheadLocator> OverheadLocator::kParameters[] = {
    {"NavigationMap", "./rotMarveskCeiling.BMP", &OverheadLocator::navigation_map_, ""},
    {"OfflineImage", "", &OverheadLocator::offline_image_, ""},
    {"X_POS", "88", &OverheadLocator::x_pos_, "map pixels"},
    {"Y_POS", "76", &OverheadLocator::y_pos_, "map pixels"},
    {"THETA", "0", &OverheadLocator::theta_, "rad"},
    {"BlockResolution", "1", &OverheadLocator::block_resolution_, "degrees per angle step"},
    {"BlockSize", "96", &OverheadLocator::block_size_, "pixels"},
    {"BlockCoefficient", "0.414", &OverheadLocator::block_coefficient_, "block pixels per half-image pixel"},
    {"SearchScope", "2", &OverheadLocator::search_scope_, ""},
    {"BlackWhiteValue", "220", &OverheadLocator::black_white_value_, "grey level"},
    {"Center_X", "160", &OverheadLocator::center_x_, "half-image pixels"},
    {"Center_Y", "120", &OverheadLocator::center_y_, "half-image pixels"},
    {"RealMapHeight", "100.0", &OverheadLocator::real_map_height_, ""},
    {"RealMapWidth", "100.0", &OverheadLocator::real_map_width_, ""},
    {"VirtualMapHeight", "100.0", &OverheadLocator::virtual_map_height_, ""},
    {"VirtualMapWidth", "100.0", &OverheadLocator::virtual_map_width_, ""},
    {"MaxFrameAge", "0.5", &OverheadLocator::max_frame_age_, "s"},
    {"FrozenViewDistance", "0.05", &OverheadLocator::frozen_view_distance_, "m"},
    {"FrozenViewAngle", "0.05", &OverheadLocator::frozen_view_angle_, "rad"},
};

namespace {

// Where the trajectory log goes, in the working directory.
constexpr const char* kTrajectoryLog = "trajectory.dat";

// Cycles between publications: every 8th cycle publishes.
constexpr int kPublishEvery = 8;

// Time of day rather than a steady clock, because the result is compared with the grabber's
// stamps, which are times of day too.
double timeOfDay_s() { return static_cast<double>(quarn::TimeValue::now()); }

// A frame record's stamp, the time the grabber grabbed it.
double stampOf(const RTC::TimedOctetSeq& record) {
  // For example, 100 s and 10000000 ns give 100.01.
  return static_cast<double>(record.tm.sec) + static_cast<double>(record.tm.nsec) * 1e-9;
}

}  // namespace

quarn::Properties OverheadLocator::profile() { return morlet::profileWith(overheadlocator_spec, kParameters); }

// Each port is tied to a record member: a read() leaves the sample in that member, and a write()
// sends what the member holds. The cycle therefore fills the records before it writes.
OverheadLocator::OverheadLocator(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      camera_data_in_("CameraData", camera_data_),
      localized_position_in_("LocalizedPosition", localized_position_),
      ceiling_odometry_out_("CeilingOdometry", ceiling_odometry_),
      ceiling_odometry_d_out_("CeilingOdometryd", ceiling_odometry_d_),
      ceiling_position_out_("CeilingPosition", ceiling_position_) {
  registerInPort("CameraData", camera_data_in_);
  registerInPort("LocalizedPosition", localized_position_in_);
  registerOutPort("CeilingOdometry", ceiling_odometry_out_);
  registerOutPort("CeilingOdometryd", ceiling_odometry_d_out_);
  registerOutPort("CeilingPosition", ceiling_position_out_);
  // The sequence starts out empty, so it gets its length before its elements are set.
  ceiling_odometry_d_.data.length(3);
  for (CORBA::ULong i = 0; i < 3; ++i) ceiling_odometry_d_.data[i] = 0.0;
  // The out-records' stamps are never set by the cycle; generated records
  // leave their numbers unset, so they go out as zero rather than as
  // whatever the memory held.
  ceiling_odometry_.tm.sec = 0;
  ceiling_odometry_.tm.nsec = 0;
  ceiling_odometry_d_.tm.sec = 0;
  ceiling_odometry_d_.tm.nsec = 0;
  ceiling_position_.tm.sec = 0;
  ceiling_position_.tm.nsec = 0;
}

// onShutdown() clears the pointer after closing the file, so the log is not closed twice.
OverheadLocator::~OverheadLocator() {
  // An execution context that never shut down leaves the log open.
  if (trajectory_) std::fclose(trajectory_);
}

// A bad key or a missing shared block stops the component, since every cycle writes to that block.
// A log that cannot be opened is reported and the component runs on without it.
RTC::ReturnCode_t OverheadLocator::onInitialize() {
  morlet::bindParameters(*this, *this, kParameters);

  if (RTC::Manager* manager = getManager()) {
    // An empty setting leaves shared_key_ at the value it already has.
    const std::string& configured = manager->configuration().getProperty(kSharedKeySetting);
    if (!configured.empty()) {
      int key = 0;
      // Key 0 is refused along with negative ones: for System V shared memory it means a private
      // segment, which a viewer could not find by key.
      if (!quarn::stringTo(key, configured.c_str()) || key <= 0) {
        RTC_ERROR(("%s = \"%s\": must be a positive whole number (a System V key); the locator does not start",
                   kSharedKeySetting, configured.c_str()));
        return RTC::RTC_ERROR;
      }
      shared_key_ = key;
    }
  }
  std::string why;
  if (!shared_.InitSharedMem(shared_key_, overhead_locator::kSharedBlockSize, &why)) {
    RTC_ERROR(("shared block for the ceiling viewer: %s; the locator does not start", why.c_str()));
    return RTC::RTC_ERROR;
  }

  // Mode "w" empties the log of an earlier run. On failure trajectory_ stays null, which publish()
  // checks before it logs.
  trajectory_ = std::fopen(kTrajectoryLog, "w");
  if (!trajectory_) {
    // errno is copied first, because the logging calls may change it before the text is built.
    const int error = errno;
    RTC_ERROR(("cannot open the trajectory log '%s': %s; published poses are not logged", kTrajectoryLog,
               std::strerror(error)));
  }
  return RTC::RTC_OK;
}

RTC::ReturnCode_t OverheadLocator::onStartup(RTC::UniqueId) {
  std::string why;
  // A map that cannot be read does not stop the startup. track() then skips the matching and
  // measurementCurrent() holds back every publication, while the cycle goes on serving the viewer.
  if (!map_.ReadNavigationMap(navigation_map_, &why)) {
    RTC_ERROR(("NavigationMap: %s; no tracking and no pose published without a ceiling map", why.c_str()));
  }
  return RTC::RTC_OK;
}

RTC::ReturnCode_t OverheadLocator::onShutdown(RTC::UniqueId) {
  if (trajectory_) std::fclose(trajectory_);
  // Cleared so that neither publish() nor the destructor uses the closed file.
  trajectory_ = nullptr;
  return RTC::RTC_OK;
}

// The checks gather their refusals instead of stopping at the first, so that one activation
// attempt reports all the bad settings together.
morlet::ConfigCheck OverheadLocator::validate() const {
  morlet::ConfigCheck check;
  const bool resolution_ok = check.require(block_resolution_ >= 1 && block_resolution_ <= 180, "BlockResolution",
                                           block_resolution_, "must be 1 to 180 (degrees per angle step)");
  check.require(std::isfinite(block_coefficient_) && block_coefficient_ > 0.0, "BlockCoefficient", block_coefficient_,
                "must be a number above 0");
  // The table size divides by BlockResolution, so it is worked out only once that value is known
  // to lie within 1 to 180; a 0 would divide by zero.
  if (resolution_ok) {
    // With the defaults, 1 degree per step gives 2 * 180 + 1 = 361 angles, and 361 * 96 * 96 =
    // 3326976 entries. At 4 bytes each the message would call that 12 MiB, rounded down. The
    // division is a whole-number one: 7 degrees gives 25 steps a side and 51 angles.
    const std::size_t angles = 2 * static_cast<std::size_t>(180 / block_resolution_) + 1;
    const std::size_t entries = angles * block_size_ * block_size_;
    check.require(entries <= overhead_locator::BlockMatching::kMaxTableEntries, "BlockSize", block_size_,
                  "with BlockResolution = " + std::to_string(block_resolution_) + " the lookup table needs " +
                      std::to_string(entries * 4 >> 20) + " MiB, more than " +
                      std::to_string(overhead_locator::BlockMatching::kMaxTableEntries * 4 >> 20) + " MiB");
  }
  // The isfinite() tests here and below also turn away infinity, which would pass a plain "above
  // 0" test and switch the limit off.
  check.require(std::isfinite(max_frame_age_) && max_frame_age_ > 0.0, "MaxFrameAge", max_frame_age_,
                "must be a number of seconds above 0");
  check.require(std::isfinite(frozen_view_distance_) && frozen_view_distance_ > 0.0, "FrozenViewDistance",
                frozen_view_distance_, "must be a number of metres above 0");
  check.require(std::isfinite(frozen_view_angle_) && frozen_view_angle_ > 0.0, "FrozenViewAngle", frozen_view_angle_,
                "must be a number of radians above 0");
  return check;
}

// Refused settings or a table that cannot be built fail the activation; an absent or unusable
// frame does not, since a later frame can still provide the size.
RTC::ReturnCode_t OverheadLocator::onActivated(RTC::UniqueId) {
  const morlet::ConfigCheck check = validate();
  if (!check.ok()) {
    for (const std::string& refusal : check.refusals()) RTC_ERROR(("%s", refusal.c_str()));
    return RTC::RTC_ERROR;
  }

  // The newest frame waiting gives the table its frame size; before the
  // first frame there is none, and the first tracking step builds it. A
  // frame of an earlier activation gives no pose.
  freshness_.start(timeOfDay_s());
  // This flag and frozen_said_ keep a warning from repeating each cycle. Clearing them lets a new
  // activation report its own trouble.
  skipping_ = false;
  frozen_view_.start();
  frozen_said_ = false;
  if (offline_image_.empty()) {
    // The loop empties the port, and each read overwrites the record, so the newest sample is the
    // one left to decode.
    bool got = false;
    while (!camera_data_in_.isEmpty() && camera_data_in_.read()) got = true;
    if (got) {
      std::string why;
      const frame_grabber::FrameStatus status =
          frame_.SetData(camera_data_.data.get_buffer(), camera_data_.data.length(), &why);
      if (status == frame_grabber::FrameStatus::Ok) {
        // The frame counts with its own stamp, not the time of activation, so one that waited
        // longer than MaxFrameAge still gives no pose.
        freshness_.frameTaken(stampOf(camera_data_));
        frozen_view_.frameTaken(frame_.pixels(), frame_.width(), frame_.height());
      } else if (status != frame_grabber::FrameStatus::Empty) {
        RTC_WARN(("CameraData: frame refused: %s", why.c_str()));
      }
    }
  }

  overhead_locator::BlockSettings settings;
  settings.centerX = center_x_;
  settings.centerY = center_y_;
  settings.blockSize = block_size_;
  settings.coefficient = block_coefficient_;
  settings.resolution = block_resolution_;
  settings.threshold = black_white_value_;
  std::string why;
  // Before the first frame the size comes from a frame without pixels, and the table may be
  // deferred. Deferred and BadFrameSize let the activation go on; the statuses grouped at the end
  // cannot be cured by another frame and end it.
  switch (matcher_.CreateBlockMap(settings, frame_.width(), frame_.height(), &why)) {
    case TableStatus::Built:
    case TableStatus::Deferred: RTC_INFO(("lookup table: %s", why.empty() ? "built" : why.c_str())); break;
    case TableStatus::BadFrameSize: RTC_WARN(("%s; tracking waits for a usable frame", why.c_str())); break;
    case TableStatus::BadResolution:
    case TableStatus::BadCoefficient:
    case TableStatus::TooLarge:
    case TableStatus::OutOfMemory: RTC_ERROR(("%s", why.c_str())); return RTC::RTC_ERROR;
  }

  // The default BlockSize of 96 needs 96 * 96 = 9216 bytes. A block larger than the room behind
  // the offset is cut for the viewer, which is worth a note but does not affect the matching.
  const std::size_t block_bytes = static_cast<std::size_t>(block_size_) * block_size_;
  const std::size_t room = overhead_locator::kSharedBlockSize - overhead_locator::kSharedOffsetBlock;
  if (block_bytes > room) {
    RTC_INFO(("BlockSize = %u: the shared block holds %zu block bytes; the viewer gets the first %zu of %zu",
              static_cast<unsigned>(block_size_), room, room, block_bytes));
  }
  // track() sends this black block when there is no match to show. It is sized anew at each
  // activation because BlockSize may have changed.
  black_block_.assign(block_bytes, 0);
  return RTC::RTC_OK;
}

// The order matters: a re-seed must be in place before track() so that the matching starts from
// it, and publish() sends the pose track() has just stored.
RTC::ReturnCode_t OverheadLocator::onExecute(RTC::UniqueId) {
  // With "OfflineImage" set the camera is not looked at, and a frame taken
  // before it was set is not matched either.
  const bool camera = offline_image_.empty();
  if (camera) takeFrame();
  if (localized_position_in_.isNew()) takeLocalizedPose();
  track(camera);
  // A publication sets the count to 7. The next seven cycles bring it back to 0 and the eighth may
  // publish again. Tracking runs in all of them.
  if (delay_count_ != 0) {
    --delay_count_;
  } else if (measurementCurrent()) {
    publish();
    delay_count_ = kPublishEvery - 1;
  }
  // Otherwise the count stays at 0: the first cycle with a current
  // measurement publishes.
  if (cycle_pause_.count() > 0) std::this_thread::sleep_for(cycle_pause_);
  return RTC::RTC_OK;
}

void OverheadLocator::takeFrame() {
  // One sample a cycle, oldest first; with nothing new the frame in use is
  // matched again.
  if (!camera_data_in_.read()) return;
  std::string why;
  const frame_grabber::FrameStatus status =
      frame_.SetData(camera_data_.data.get_buffer(), camera_data_.data.length(), &why);
  // A refused frame is not reported to freshness_ or frozen_view_. The frame in use keeps its old
  // stamp and goes on ageing, so a run of bad frames ends in TooOld. An empty record is passed
  // over without a warning.
  if (status == frame_grabber::FrameStatus::Ok) {
    freshness_.frameTaken(stampOf(camera_data_));
    frozen_view_.frameTaken(frame_.pixels(), frame_.width(), frame_.height());
  } else if (status != frame_grabber::FrameStatus::Empty) {
    RTC_WARN(("CameraData: frame refused: %s; the previous frame stays in use", why.c_str()));
  }
}

// Unlike takeFrame(), this empties the port and uses the newest pose alone, because an older one
// would put the map pose behind the base.
void OverheadLocator::takeLocalizedPose() {
  bool got = false;
  while (!localized_position_in_.isEmpty() && localized_position_in_.read()) got = true;
  if (!got) return;
  const RTC::Pose2D& data = localized_position_.data;
  const overhead_locator::WorldPose world{data.position.x, data.position.y, data.heading};
  // How the odometry moved tells a frozen camera from a base at rest.
  if (std::isfinite(world.x_m) && std::isfinite(world.y_m) && std::isfinite(world.heading_rad)) {
    // Done before the re-seed, so that the motion is counted even when reseedPose() refuses the
    // pose. Values that are not finite are kept out, as they would become the point the next step
    // is measured from.
    frozen_view_.odometryPose({world.x_m, world.y_m, world.heading_rad});
  }
  overhead_locator::CeilingOdometry seeded;
  std::string why;
  // The result goes to a local first: on a refusal the method returns with x_pos_, y_pos_ and
  // theta_ as they were.
  if (overhead_locator::reseedPose(world, block_size_, &seeded, &why) != overhead_locator::ReseedStatus::Ok) {
    RTC_WARN(("LocalizedPosition: %s", why.c_str()));
    return;
  }
  x_pos_ = seeded.x;
  y_pos_ = seeded.y;
  theta_ = seeded.theta;
}

void OverheadLocator::track(bool camera) {
  // The matcher gets the pose through the map, so the last or re-seeded pose is put there first
  // and read back after the match.
  map_.SetLocation(x_pos_, y_pos_, theta_);
  bool tracked = false;
  // Without a frame or a map there is nothing to match: the pose stays as
  // set (the missing map was reported once, at startup).
  if (camera && frame_.hasPixels() && map_.hasMap()) {
    std::string why;
    const TrackStatus status = matcher_.MapTracking(&map_, frame_, &why);
    tracked = status == TrackStatus::Tracked;
    // A successful match can come with a note, which is logged as information; without a match the
    // text is the reason and becomes a warning.
    if (tracked && !why.empty()) {
      RTC_INFO(("%s", why.c_str()));
    } else if (!tracked) {
      RTC_WARN(("tracking skipped: %s", why.c_str()));
    }
  }
  const overhead_locator::CeilingOdometry pose = map_.GetLocation();
  x_pos_ = pose.x;
  y_pos_ = pose.y;
  theta_ = pose.theta;

  const overhead_locator::ImageData& block = matcher_.sharedBlock();
  // The block is shown only when this cycle matched. Otherwise the viewer gets the black one,
  // still with the current pose, so an old picture does not pass for a new match.
  if (tracked && block.hasPixels()) {
    shared_.write(block.pixels(), static_cast<std::size_t>(block.width()) * block.height(), pose.x, pose.y, pose.theta);
  } else {
    shared_.write(black_block_.data(), black_block_.size(), pose.x, pose.y, pose.theta);
  }
}

// Asked only when the countdown is at 0. Besides answering, it logs each change between publishing
// and holding back, and keeps that state in skipping_.
bool OverheadLocator::measurementCurrent() {
  // Without a map nothing was matched: the map pose is only what the last
  // re-seed made it (said once, at startup).
  if (!map_.hasMap()) return false;
  // With "OfflineImage" set no frame is read, and each publication gives
  // back the pose of the last re-seed.
  if (!offline_image_.empty()) return true;

  // The clock is read once, so that the verdict and the age in the messages belong to the same
  // moment.
  const double now_s = timeOfDay_s();
  const overhead_locator::FrameVerdict verdict = freshness_.verdict(now_s, max_frame_age_);
  const double age_s = freshness_.age(now_s);
  if (verdict == overhead_locator::FrameVerdict::Current) {
    if (skipping_) {
      RTC_WARN(("CeilingPosition: publishing again, from a camera frame %.3f s old", age_s));
      skipping_ = false;
    }
    // Freshness alone is not enough: a stalled camera can deliver newly stamped frames that all
    // show one old image.
    return viewLive();
  }
  // Waiting for the next frame is no fault until the wait outlasts the age
  // limit.
  if (!skipping_ && age_s > max_frame_age_) {
    // With no frame the age counts from activation, hence the separate message.
    if (verdict == overhead_locator::FrameVerdict::NoFrame) {
      RTC_WARN(
          ("CeilingPosition: no pose published: no camera frame in the %.1f s since activation; the odometry "
           "goes on with the wheels alone",
           age_s));
    } else {
      RTC_WARN(
          ("CeilingPosition: no pose published: the newest camera frame is %.1f s old, more than MaxFrameAge "
           "= %g s; the odometry goes on with the wheels alone",
           age_s, max_frame_age_));
    }
    // Warns once per gap. With MaxFrameAge at 0.5, a frame already used and 0.3 s old holds back
    // the pose silently; at 0.6 s the warning comes, and later cycles stay quiet until a current
    // frame clears the flag.
    skipping_ = true;
  }
  return false;
}

// Live and Still both pass: a base at rest sees the same image again and again, and its pose is
// still a measurement.
bool OverheadLocator::viewLive() {
  const overhead_locator::ViewVerdict view =
      frozen_view_.verdict(overhead_locator::FrozenLimits{frozen_view_distance_, frozen_view_angle_});
  if (view == overhead_locator::ViewVerdict::Frozen) {
    if (!frozen_said_) {
      RTC_WARN(
          ("CeilingPosition: no pose published: the camera repeats one image while the odometry moved %.2f m and "
           "turned %.2f rad since it came (FrozenViewDistance = %g m, FrozenViewAngle = %g rad); the odometry goes "
           "on with the wheels alone",
           frozen_view_.travelled_m(), frozen_view_.turned_rad(), frozen_view_distance_, frozen_view_angle_));
      frozen_said_ = true;
    }
    return false;
  }
  // Not frozen any more means the image changed since.
  if (frozen_said_) {
    RTC_WARN(("CeilingPosition: the camera's image changes again; publishing again"));
    frozen_said_ = false;
  }
  return true;
}

void OverheadLocator::publish() {
  // Marks the frame's stamp as used, so the same frame cannot give a second pose. Without a frame
  // since activation it does nothing.
  freshness_.published();
  const overhead_locator::CeilingOdometry pose{x_pos_, y_pos_, theta_};
  const overhead_locator::PublishedPose out = overhead_locator::publishedPose(pose, block_size_);
  const overhead_locator::WorldPose& robot = out.robot;
  // The odometry restarts from this pose.
  frozen_view_.published({robot.x_m, robot.y_m, robot.heading_rad});

  // CeilingOdometry carries the pose in map pixels, while CeilingPosition carries the robot's pose
  // in metres in the world frame.
  ceiling_odometry_.x = static_cast<double>(x_pos_);
  ceiling_odometry_.y = static_cast<double>(y_pos_);
  ceiling_odometry_.theta = theta_;
  ceiling_position_.data.position.x = robot.x_m;
  ceiling_position_.data.position.y = robot.y_m;
  ceiling_position_.data.heading = robot.heading_rad;

  std::cout << "[output Data]: " << robot.x_m << "," << robot.y_m << "," << robot.heading_rad << std::endl;
  ceiling_odometry_out_.write();
  ceiling_position_out_.write();
  // Null when the log could not be opened; the pose has gone out on the ports by then either way.
  if (trajectory_) {
    std::fprintf(trajectory_, "%f %f %f\n", robot.x_m, robot.y_m, robot.heading_rad);
    // Readers follow the log while the locator runs, and a crash keeps
    // what was written.
    std::fflush(trajectory_);
  }
}

// C linkage keeps the function's name unmangled, so it can be looked up by name in the loaded
// library. Create and Delete are registered as a pair, so an instance is freed by the module that
// made it.
extern "C" void OverheadLocatorInit(RTC::Manager* manager) {
  manager->registerFactory(OverheadLocator::profile(), RTC::Create<OverheadLocator>, RTC::Delete<OverheadLocator>);
}
