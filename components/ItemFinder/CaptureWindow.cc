// The window "Capture" on the process's window thread (gui/GuiThread.h):
// the image library's window system serves one thread only and aborts a
// process without a display, so every call goes through that thread and
// only after the display was found.
#include <mutex>
#include <utility>

#include <opencv2/highgui.hpp>

#include "gui/GuiThread.h"
#include "item_positionSVC_impl.h"

namespace {

constexpr const char* kWindow = "Capture";
constexpr const char* kTrackbar = "matching_level";
constexpr int kTrackbarMax = 100;

class GuiCaptureWindow : public CaptureWindow {
 public:
  bool open(std::string* message) override {
    gui::GuiThread& windows = gui::GuiThread::instance();
    if (!windows.hasDisplay()) {
      *message = windows.displayProblem();
      return false;
    }
    // State below is touched only on the window thread.
    return windows.run([this] {
      cv::namedWindow(kWindow, cv::WINDOW_AUTOSIZE);
      open_ = true;
      trackbar_ = false;
    });
  }

  void ensureTrackbar(int position, std::function<void(int)> moved) override {
    gui::GuiThread::instance().run([&] {
      moved_ = std::move(moved);
      // A window closed meanwhile is not made again by its trackbar.
      if (!open_ || trackbar_) return;
      cv::createTrackbar(kTrackbar, kWindow, nullptr, kTrackbarMax, &GuiCaptureWindow::on_trackbar, this);
      cv::setTrackbarPos(kTrackbar, kWindow, position);
      trackbar_ = true;
    });
  }

  void show(const cv::Mat& image, int wait_ms) override {
    gui::GuiThread& windows = gui::GuiThread::instance();
    windows.run([&] {
      // imshow on a window that is gone would make a new one.
      if (open_) cv::imshow(kWindow, image);
    });
    // The window thread handles the window's events (the trackbar's
    // among them) meanwhile.
    windows.waitKey(wait_ms);
  }

  void close(int wait_ms) override {
    gui::GuiThread& windows = gui::GuiThread::instance();
    windows.run([this] {
      if (!open_) return;
      cv::destroyWindow(kWindow);
      open_ = false;
      trackbar_ = false;
    });
    // Only this window goes: other components of the process (the frame
    // grabber's "OriginalWnd") keep theirs.
    windows.waitKey(wait_ms);
  }

 private:
  // The trackbar callback, on the window thread.
  static void on_trackbar(int value, void* self) {
    auto* window = static_cast<GuiCaptureWindow*>(self);
    // setTrackbarPos while the trackbar is made calls back too: that is
    // the position the servant gave, not a person's move.
    if (!window->trackbar_) return;
    if (window->moved_) window->moved_(value);
  }

  bool open_ = false;
  bool trackbar_ = false;
  std::function<void(int)> moved_;
};

}  // namespace

std::shared_ptr<CaptureWindow> makeCaptureWindow() { return std::make_shared<GuiCaptureWindow>(); }
