// CeilingCamera: a module that registers no component. Its init function
// adds the frame source kind "ceiling" (the simulated ceiling camera, see
// CeilingCamera.h) to the process's frame sources, so that a frame grabber
// in the process reads "FrameGrabber.source: ceiling:MAP,POSE_FILE". Only
// the deployments that simulate the ceiling camera load it:
//
//   camera.config.manager.modules.load: OpenCvSerial, CeilingCamera
#include <cstdio>
#include <string>

#include "CeilingCamera.h"

namespace RTC {
class Manager;
}

extern "C" void CeilingCameraInit(RTC::Manager*) {
  std::string message;
  if (!ceiling_camera::registerFrameSourceKind(&message)) {
    std::fprintf(stderr, "CeilingCamera: %s\n", message.c_str());
    std::fflush(stderr);
  }
}
