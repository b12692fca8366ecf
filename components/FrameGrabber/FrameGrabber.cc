#include "FrameGrabber.h"

#include <cstdio>
#include <exception>

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>

#include "CameraFrame.h"
#include "gui/GuiThread.h"
#include "morlet/Manager.h"
#include "quarn/TimeValue.h"

// clang-format off
const char* const framegrabber_spec[] = {
    "implementation_id", "FrameGrabber",
    "type_name", "FrameGrabber",
    "description", "FrameGrabber",
    "version", "1.0.0",
    "vendor", "Zanvor",
    "category", "Camera",
    "activity_type", "DataFlowComponent",
    "max_instance", "1",
    "language", "C++",
    "lang_type", "compile",
    ""};
// clang-format on

const morlet::Parameter<FrameGrabber> FrameGrabber::kParameters[] = {
    {"Flip", "1", &FrameGrabber::m_flip, ""},
    {"CaribFile", "drelk_cameraparam.xml", &FrameGrabber::m_caribFile, ""},
    {"Magnification", "1.00", &FrameGrabber::m_magnification, ""},
    {"CaptureWindow", "on", &FrameGrabber::m_captureWindow, ""},
    {"USBdevID", "1", &FrameGrabber::m_usbDevId, ""},
};

namespace {

constexpr const char* kWindowName = "OriginalWnd";

// The source's frame as an image of the library, without a copy.
cv::Mat imageOf(const frame_grabber::FrameView& frame) {
  return cv::Mat(frame.height, frame.width, CV_8UC(frame.channels), const_cast<std::uint8_t*>(frame.pixels),
                 frame.stride);
}

frame_grabber::FrameView viewOf(const cv::Mat& image) {
  frame_grabber::FrameView view;
  view.width = image.cols;
  view.height = image.rows;
  view.channels = image.channels();
  view.stride = image.step[0];
  view.pixels = image.data;
  return view;
}

}  // namespace

quarn::Properties FrameGrabber::profile() { return morlet::profileWith(framegrabber_spec, kParameters); }

FrameGrabber::FrameGrabber(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager), m_ImageDataOut("ImageData", m_ImageData) {
  // Generated records leave their numbers unset; each frame sent carries
  // the time it was grabbed.
  m_ImageData.tm.sec = 0;
  m_ImageData.tm.nsec = 0;
  registerOutPort("ImageData", m_ImageDataOut);
}

FrameGrabber::~FrameGrabber() = default;

void FrameGrabber::setSourceSetting(const std::string& setting) { source_setting_ = setting; }

std::string FrameGrabber::sourceSetting() const {
  if (!source_setting_.empty()) return source_setting_;
  if (RTC::Manager* manager = getManager()) {
    const std::string& configured = manager->configuration().getProperty(kSourceKey);
    if (!configured.empty()) return configured;
  }
  return "camera:" + std::to_string(m_usbDevId);
}

morlet::ConfigCheck FrameGrabber::validate() const {
  morlet::ConfigCheck check;
  check.require(m_captureWindow == "on" || m_captureWindow == "off", "CaptureWindow", m_captureWindow,
                "must be \"on\" or \"off\"");
  return check;
}

RTC::ReturnCode_t FrameGrabber::onInitialize() {
  morlet::bindParameters(*this, *this, kParameters);
  source_.release();
  source_open_ = false;
  window_marker_ = 0;
  snapshot_counter_ = 1;

  // The fixed name, whatever "CaribFile" holds. Nothing uses the matrices,
  // so a missing file only warns; a file that is there but malformed is a
  // fault of the installation and stops the component.
  std::string message;
  switch (frame_grabber::readCameraParameters(frame_grabber::kCameraParameterFile, &camera_parameters_, &message)) {
    case frame_grabber::ParameterFileStatus::Ok: break;
    case frame_grabber::ParameterFileStatus::Missing:
    case frame_grabber::ParameterFileStatus::Incomplete:
      RTC_WARN(("%s; going on without the camera parameters", message.c_str()));
      break;
    case frame_grabber::ParameterFileStatus::Unreadable:
    case frame_grabber::ParameterFileStatus::Malformed: RTC_ERROR(("%s", message.c_str())); return RTC::RTC_ERROR;
  }
  return RTC::RTC_OK;
}

RTC::ReturnCode_t FrameGrabber::onFinalize() {
  source_.release();
  source_open_ = false;
  return RTC::RTC_OK;
}

RTC::ReturnCode_t FrameGrabber::onStartup(RTC::UniqueId) { return RTC::RTC_OK; }

RTC::ReturnCode_t FrameGrabber::onActivated(RTC::UniqueId) {
  if (!source_open_) {
    // A source that cannot be opened leaves the capture closed: every cycle
    // then finds no frame, and the next activation tries again.
    std::string message;
    source_open_ = source_.open(sourceSetting(), &message);
    end_said_ = false;
    if (!source_open_) RTC_ERROR(("%s", message.c_str()));
  }

  const morlet::ConfigCheck check = validate();
  if (!check.ok()) {
    std::printf("configuration error: CaptureWindow= %s\n", m_captureWindow.c_str());
    std::fflush(stdout);
    RTC_ERROR(("%s", check.text().c_str()));
    return RTC::RTC_ERROR;
  }
  window_flag_ = m_captureWindow == "on" ? 1 : 0;

  if (window_marker_ == 0 && window_flag_ == 1) {
    gui::GuiThread& windows = gui::GuiThread::instance();
    window_usable_ = false;
    if (!windows.hasDisplay()) {
      RTC_WARN(("CaptureWindow = on: no display (%s); running without the window \"%s\"",
                windows.displayProblem().c_str(), kWindowName));
    } else {
      try {
        window_usable_ = windows.run([] { cv::namedWindow(kWindowName, cv::WINDOW_AUTOSIZE); });
      } catch (const std::exception& e) {
        RTC_WARN(("the window \"%s\" cannot be made (%s); running without it", kWindowName, e.what()));
      }
      window_marker_ = window_usable_ ? 1 : 0;
    }
  }
  return RTC::RTC_OK;
}

RTC::ReturnCode_t FrameGrabber::onDeactivated(RTC::UniqueId) {
  window_marker_ = 0;
  return RTC::RTC_OK;
}

RTC::ReturnCode_t FrameGrabber::onExecute(RTC::UniqueId) {
  gui::GuiThread& windows = gui::GuiThread::instance();
  frame_grabber::FrameView frame;
  if (!source_open_ || !source_.read(&frame)) {
    std::printf("Not Frame\n");
    std::fflush(stdout);
    if (source_.ended() && !end_said_) {
      RTC_WARN(("%s has ended: no more frames", source_.name().c_str()));
      end_said_ = true;
    }
    // The cycle keeps its pace, so that a source that has ended does not
    // print this line at the context's full rate.
    windows.waitKey(kKeyWait_ms);
    return RTC::RTC_OK;
  }
  // Stamped when grabbed, not when sent: a reader can tell how old the view
  // is, also of a frame that waited (a grabber stopped and resumed).
  const quarn::TimeValue grabbed = quarn::TimeValue::now();

  const cv::Mat captured = imageOf(frame);
  if (m_flip == -1 || m_flip == 0 || m_flip == 1) {
    cv::flip(captured, sent_, m_flip);
  } else {
    captured.copyTo(sent_);
  }

  const frame_grabber::FrameView view = viewOf(sent_);
  const std::size_t size = frame_grabber::encodedSize(view);
  std::string message;
  if (size == 0) {
    RTC_ERROR(("a frame of %dx%d with %d channels cannot be sent", view.width, view.height, view.channels));
  } else {
    m_ImageData.tm.sec = static_cast<CORBA::ULong>(grabbed.sec());
    m_ImageData.tm.nsec = static_cast<CORBA::ULong>(grabbed.usec() * 1000);
    m_ImageData.data.length(static_cast<CORBA::ULong>(size));
    if (frame_grabber::encodeFrame(view, m_ImageData.data.get_buffer(), size, &message) ==
        frame_grabber::FrameStatus::Ok) {
      m_ImageDataOut.write();
    } else {
      RTC_ERROR(("frame not sent: %s", message.c_str()));
    }
  }

  if (window_flag_ == 1 && window_usable_) {
    // The window thread shows it later: it gets a copy of its own.
    windows.post([image = sent_.clone()] { cv::imshow(kWindowName, image); });
  }

  if (windows.waitKey(kKeyWait_ms) >= 0) saveSnapshot(sent_);
  return RTC::RTC_OK;
}

void FrameGrabber::saveSnapshot(const cv::Mat& frame) {
  char name[1024];
  std::snprintf(name, sizeof name, "capImage_%d.jpeg", snapshot_counter_);
  bool saved = false;
  try {
    saved = cv::imwrite(name, frame);
  } catch (const cv::Exception& e) {
    RTC_WARN(("snapshot %s: %s", name, e.err.c_str()));
  }
  if (!saved) RTC_WARN(("snapshot %s could not be saved in the working directory", name));
  ++snapshot_counter_;
  std::printf("キャプチャ完了 (%s)\n", name);
  std::fflush(stdout);
}

RTC::ReturnCode_t FrameGrabber::onAborting(RTC::UniqueId) {
  std::printf("OnAborting Call!!\n");
  std::fflush(stdout);
  return RTC::RTC_OK;
}

extern "C" void FrameGrabberInit(RTC::Manager* manager) {
  manager->registerFactory(FrameGrabber::profile(), RTC::Create<FrameGrabber>, RTC::Delete<FrameGrabber>);
}
