#include "item_positionSVC_impl.h"

std::shared_ptr<CaptureWindow> makeCaptureWindow() { return nullptr; }
