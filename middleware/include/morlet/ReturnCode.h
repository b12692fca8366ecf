// Results of the component lifecycle callbacks.
#pragma once

namespace RTC {

enum ReturnCode_t { RTC_OK, RTC_ERROR, BAD_PARAMETER, UNSUPPORTED, OUT_OF_RESOURCES, PRECONDITION_NOT_MET };

}  // namespace RTC
