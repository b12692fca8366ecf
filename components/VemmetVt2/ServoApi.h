// The calls the drive unit makes into the servo library, behind an
// interface, so that the set-up sequence and the component can be tested
// against a recording fake as well as against the real library.
#pragma once

#include <cstdint>

#include "svm.h"

namespace vemmet {

class ServoApi {
 public:
  virtual ~ServoApi() = default;
  virtual int open(svm_handle_t* handle, const char* device, int motors, int baud) = 0;
  virtual int close(svm_handle_t* handle) = 0;
  virtual int setConfig(svm_handle_t handle, const svm_config_t config[2]) = 0;
  virtual int readConfig(svm_handle_t handle, int motor, svm_config_t* config) = 0;
  virtual int setParam(svm_handle_t handle, const svm_param_t param[2]) = 0;
  virtual int readParam(svm_handle_t handle, int motor, svm_param_t* param) = 0;
  virtual int setMode(svm_handle_t handle, svm_mode_t mode) = 0;
  virtual int setVeloc(svm_handle_t handle, const std::int16_t veloc[2]) = 0;
  virtual int getPosit(svm_handle_t handle, std::int32_t posit[2]) = 0;
};

// The servo library itself.
ServoApi& svmLibrary();

}  // namespace vemmet
