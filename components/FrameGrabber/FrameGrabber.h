// FrameGrabber: reads frames from a camera (or, on a machine without one,
// a video file or an image sequence), optionally flips each, shows it in
// the window "OriginalWnd", saves it as "capImage_<n>.jpeg" when a key is
// pressed in a window of the process, and sends every frame on "ImageData"
// as a camera frame record (the 112-byte header, then the pixel bytes).
//
// Where frames come from is a setting of the deployment, not a parameter:
// the manager configuration key "FrameGrabber.source" ("camera:N",
// "video:PATH", "images:PATTERN" or a kind that a module loaded into the
// process registers, such as the simulated ceiling camera's "ceiling:", see
// FrameSource.h). Without it the camera /dev/video<USBdevID> is used.
#pragma once

#include "Records.h"

#include <string>

#include <opencv2/core.hpp>

#include "CameraParameters.h"
#include "FrameSource.h"
#include "morlet/ConfigTable.h"
#include "morlet/DataFlowComponentBase.h"

namespace RTC {
class Manager;
}

// The component's profile, ending with an empty key; the configuration's
// defaults are added from the component's parameter table
// (FrameGrabber::profile()).
extern const char* const framegrabber_spec[];

// Registers the component type "FrameGrabber" with the manager; the manager
// finds it by this unmangled name when it loads the module.
extern "C" void FrameGrabberInit(RTC::Manager* manager);

class FrameGrabber : public RTC::DataFlowComponentBase {
 public:
  // The manager configuration key that chooses the frame source.
  static constexpr const char* kSourceKey = "FrameGrabber.source";
  // How long each cycle waits for a key, in milliseconds.
  static constexpr int kKeyWait_ms = 20;

  explicit FrameGrabber(RTC::Manager* manager);
  ~FrameGrabber() override;

  // framegrabber_spec with a "conf.default.<key>" entry for every parameter.
  static quarn::Properties profile();

  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onFinalize() override;
  RTC::ReturnCode_t onStartup(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onDeactivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onAborting(RTC::UniqueId ec_id) override;

  // The values in force, checked: "CaptureWindow" must be "on" or "off".
  morlet::ConfigCheck validate() const;

  // The frame source setting in use: the one set here, else the manager's
  // "FrameGrabber.source", else "camera:<USBdevID>".
  std::string sourceSetting() const;
  // Test seam: a frame source setting in place of the manager's.
  void setSourceSetting(const std::string& setting);

  // The camera parameters read at initialisation (empty when the file was
  // missing); nothing else uses them.
  const frame_grabber::CameraParameters& cameraParameters() const { return camera_parameters_; }

 private:
  void saveSnapshot(const cv::Mat& frame);

  RTC::TimedOctetSeq m_ImageData;
  RTC::OutPort<RTC::TimedOctetSeq> m_ImageDataOut;

  // Key, default, member and unit of each parameter, in binding order.
  static const morlet::Parameter<FrameGrabber> kParameters[];

  // Configuration; the values come from the binding, kParameters holds the
  // defaults.
  int m_flip = 0;                // "Flip": -1, 0, 1 flip codes; others send as captured
  std::string m_caribFile;       // "CaribFile": bound only
  double m_magnification = 0.0;  // "Magnification": bound only
  std::string m_captureWindow;   // "CaptureWindow": "on" or "off"
  int m_usbDevId = 0;            // "USBdevID": the N of /dev/videoN

  frame_grabber::FrameSource source_;
  std::string source_setting_;  // set by the test seam; "" otherwise
  bool source_open_ = false;    // the capture is not null: opened by an activation
  bool end_said_ = false;       // the log has said that the source ended
  int window_flag_ = 0;         // 1: "CaptureWindow" "on" at the last activation
  int window_marker_ = 0;       // 0: the window not asked for since initialisation/deactivation
  bool window_usable_ = false;  // a display exists for the window
  int snapshot_counter_ = 1;
  frame_grabber::CameraParameters camera_parameters_;
  cv::Mat sent_;  // the frame of the cycle, flipped: sent, shown and saved
};
