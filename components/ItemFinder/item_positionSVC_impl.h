// The servant of the item_position service. Each call grabs five frames
// from the camera, matches the four item templates against the last one
// and answers one presence flag per item.
//
// Calls arrive on the ORB's threads, several at a time, while activation and
// deactivation run on the component's own thread. One lock guards the
// camera, the templates and the settings copied at activation; a call holds
// it only while it grabs and takes its own copy of the frame and of the
// templates, so it matches without the lock and a deactivation meanwhile
// releases nothing that the call still uses. A call that arrives while the
// component activates waits for the activation to end, so that it never
// sees the settings without the camera, or the camera without the
// templates. The threshold locks itself.
// Nothing a call meets ends in an exception: what cannot be matched answers
// 0 and is said in a message.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <opencv2/core.hpp>

#include "FrameSource.h"
#include "ItemMatching.h"
#include "ItemTemplates.h"
#include "MatchThreshold.h"
#include "itemposition.hh"

class CaptureWindow;

class item_positionSVC_impl : public virtual POA_item_position, public virtual PortableServer::RefCountServantBase {
 public:
  // The configuration values a call works with, copied at each activation.
  struct Settings {
    int match_level = 80;  // percent
    int display = 0;       // greater than 0: the window "Capture" is shown
    int width = 640;       // pixels
    int height = 480;
  };

  // Where the servant's console lines and messages go: `line` gets the
  // console lines ("matching 0 1 0 1\n"), `message` every reason why
  // something was not matched.
  struct Output {
    std::function<void(const std::string&)> line;
    std::function<void(const std::string&)> message;
  };

  explicit item_positionSVC_impl(Output output);
  virtual ~item_positionSVC_impl();

  CORBA::Short get_item_position(CORBA::Short& item1, CORBA::Short& item2, CORBA::Short& item3,
                                 CORBA::Short& item4) override;

  // --- activation, on the component's thread ---

  // Held by the component for the whole of an activation: calls that
  // arrive meanwhile wait until it ends and then work with all that it
  // set up.
  class Activation {
   public:
    explicit Activation(item_positionSVC_impl& servant);
    ~Activation();
    Activation(const Activation&) = delete;
    Activation& operator=(const Activation&) = delete;

   private:
    item_positionSVC_impl& servant_;
  };

  void configure(const Settings& settings);
  // Opens the camera that `setting` names (frame_grabber::FrameSource) and
  // asks it for the configured frame size; a size it does not give is said
  // in a message. False, with the reason in `message`, when it cannot be
  // opened.
  bool openCamera(const std::string& setting, std::string* message);
  // Reads "photo1.bmp" to "photo4.bmp" from the working directory; a
  // message for each one that did not load.
  void loadTemplates();
  // Shows the window "Capture" when a display exists; says so when none
  // does (calls then run as with the display off).
  void OpenWindow();
  // Releases the camera and the templates (a second release finds them
  // empty) and takes the window down if it was shown. Waits for a call's
  // grabs in progress, never for its matching.
  void CloseWindow();

  // Blocks until no call runs any more; the owner calls it once the ORB can
  // bring no new call, before the servant goes.
  void waitForCalls();

  // --- for the window and the tests ---

  // The trackbar was moved (on the window's thread): the threshold becomes
  // value / 100 for every later call, and the line says so.
  void on_trackbar(int value);
  const item_finder::MatchThreshold& threshold() const { return threshold_; }
  // True while the window "Capture" is shown.
  bool windowShown() const;
  // The calls waiting for an activation to end.
  int callsWaitingForActivation() const;

  // The window to use instead of the process's window thread (tests).
  void useWindow(std::shared_ptr<CaptureWindow> window);

 private:
  // What one call took under the lock: its settings, frame and templates.
  struct CallInputs {
    Settings settings;
    cv::Mat frame;
    item_finder::TemplateSet templates;
    std::string problem;  // why there is no frame
  };
  // The lock on the members below, taken once no activation runs.
  std::unique_lock<std::mutex> lockActivated();
  CallInputs grab();
  void say(const std::string& line) const;
  void tell(const std::string& message) const;

  Output output_;
  item_finder::MatchThreshold threshold_;

  mutable std::mutex mutex_;  // guards the members below
  Settings settings_;
  frame_grabber::FrameSource capture_;
  item_finder::TemplateSet templates_;
  std::shared_ptr<CaptureWindow> window_;
  bool window_open_ = false;
  bool activating_ = false;  // an Activation is held
  int waiting_ = 0;          // calls waiting for it to end
  std::condition_variable activated_;

  std::mutex calls_mutex_;
  std::condition_variable calls_done_;
  int calls_ = 0;
};

// The window "Capture" with its trackbar "matching_level". Every call runs
// on the process's one window thread; the servant calls it only when it
// has opened it.
class CaptureWindow {
 public:
  virtual ~CaptureWindow() = default;
  // False, with the reason in `message`, when there is no display.
  virtual bool open(std::string* message) = 0;
  // Creates the trackbar at `position` (percent, 0 to 100) unless it is
  // there already; `moved` is called on the window thread when a person
  // moves it.
  virtual void ensureTrackbar(int position, std::function<void(int)> moved) = 0;
  // Shows `image` and handles the window's events for `wait_ms`.
  virtual void show(const cv::Mat& image, int wait_ms) = 0;
  // Destroys the window, handles events for `wait_ms`, destroys all.
  virtual void close(int wait_ms) = 0;
};

// The window on the process's window thread; null where the program has no
// window library.
std::shared_ptr<CaptureWindow> makeCaptureWindow();
