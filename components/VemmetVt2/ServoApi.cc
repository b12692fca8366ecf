/*
 * Forwards each interface call to its svm_ function with the arguments unchanged and hands the
 * return code back as it is, so judging errors is left to the caller. The adapter keeps no state
 * of its own; callers hold the handle and pass it in each time.
 */
#include "ServoApi.h"

namespace vemmet {

namespace {

class SvmLibrary final : public ServoApi {
 public:
  int open(svm_handle_t* handle, const char* device, int motors, int baud) override {
    return svm_open(handle, device, motors, baud);
  }
  int close(svm_handle_t* handle) override { return svm_close(handle); }
  int setConfig(svm_handle_t handle, const svm_config_t config[2]) override { return svm_set_config(handle, config); }
  int readConfig(svm_handle_t handle, int motor, svm_config_t* config) override {
    return svm_read_config(handle, motor, config);
  }
  int setParam(svm_handle_t handle, const svm_param_t param[2]) override { return svm_set_param(handle, param); }
  int readParam(svm_handle_t handle, int motor, svm_param_t* param) override {
    return svm_read_param(handle, motor, param);
  }
  int setMode(svm_handle_t handle, svm_mode_t mode) override { return svm_set_mode(handle, mode); }
  int setVeloc(svm_handle_t handle, const std::int16_t veloc[2]) override { return svm_set_veloc(handle, veloc); }
  int getPosit(svm_handle_t handle, std::int32_t posit[2]) override { return svm_get_posit(handle, posit); }
};

}  // namespace

ServoApi& svmLibrary() {
  // Built on the first call and shared by all callers, who get a reference and must not delete it.
  static SvmLibrary library;
  return library;
}

}  // namespace vemmet
