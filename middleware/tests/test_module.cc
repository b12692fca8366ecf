// A loadable module for the manager tests: the component type "Counter",
// registered by the init function CounterModuleInit.
#include "morlet/Manager.h"

namespace {

class Counter : public RTC::DataFlowComponentBase {
 public:
  explicit Counter(RTC::Manager* m) : DataFlowComponentBase(m) {}
  RTC::ReturnCode_t onInitialize() override {
    bindParameter("step", step_, "1");
    return RTC::RTC_OK;
  }

 private:
  int step_ = 0;
};

// clang-format off
const char* const counter_spec[] = {
    "type_name", "Counter",
    "max_instance", "2",
    "exec_cxt.periodic.rate", "50",
    "conf.default.step", "3",
    ""};
// clang-format on

}  // namespace

extern "C" void CounterModuleInit(RTC::Manager* manager) {
  manager->registerFactory(quarn::Properties(counter_spec), RTC::Create<Counter>, RTC::Delete<Counter>);
}
