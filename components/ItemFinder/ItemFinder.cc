/*
 * Wires the item_position servant into a component and drives it through the component's life
 * cycle. The constructor gives the servant its console and log outputs and offers it on the
 * service port, and onInitialize binds the parameter table to the members. Activation copies those
 * members into the servant's settings, then opens the camera and loads the templates; deactivation
 * and finalisation close the window. The destructor shuts the port before it waits for calls,
 * since the servant is a member and dies with the component.
 */
#include "ItemFinder.h"

#include <cstdio>

#include "morlet/Manager.h"

// clang-format off
const char* const itemfinder_spec[] = {
    "implementation_id", "ItemFinder",
    "type_name", "ItemFinder",
    "description", "Template ItemFinder",
    "version", "0.1",
    "vendor", "Draymoor",
    "category", "Generic",
    "activity_type", "SPORADIC",
    "kind", "DataFlowComponent",
    "max_instance", "1",
    "language", "C++",
    "lang_type", "compile",
    "exec_cxt.periodic.rate", "1.0",
    ""};
// clang-format on

const morlet::Parameter<ItemFinder> ItemFinder::kParameters[] = {
    {"int_width", "640", &ItemFinder::width_, "pixels"},
    {"int_height", "480", &ItemFinder::height_, "pixels"},
    {"int_match_level", "80", &ItemFinder::match_level_, "percent"},
    {"int_disp", "0", &ItemFinder::display_, ""},
};

namespace {

// The manager's configuration key that names the camera.
constexpr const char* kCameraKey = "ItemFinder.source";
constexpr const char* kFirstCamera = "camera:0";

// Console lines go out at once: a person or a test watches them as the
// calls come.
void printLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

// The log output captures this, so it is usable only while the component lives. The servant is the
// last member declared and so the first destroyed, while the port and the base that holds rtclog
// still exist.
ItemFinder::ItemFinder(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_itemposition_servicePort("itemposition_service"),
      m_item_position(item_positionSVC_impl::Output{
          printLine, [this](const std::string& message) { rtclog.write(RTC::Logger::RTL_WARN, message); }}) {
  m_itemposition_servicePort.registerProvider("item_position", "item_position", m_item_position);
  registerPort(m_itemposition_servicePort);
}

ItemFinder::~ItemFinder() {
  // No new call can reach the servant once the port is down; one still
  // running ends before the servant goes.
  m_itemposition_servicePort.deactivate();
  m_item_position.waitForCalls();
}

quarn::Properties ItemFinder::profile() { return morlet::profileWith(itemfinder_spec, kParameters); }

RTC::ReturnCode_t ItemFinder::onInitialize() {
  morlet::bindParameters(*this, *this, kParameters);
  return RTC::RTC_OK;
}

// Falls through three sources in order and never returns an empty setting: without a useCamera
// value, both a missing manager and an unset key give camera:0.
std::string ItemFinder::cameraSetting() const {
  if (!camera_.empty()) return camera_;
  const RTC::Manager* manager = getManager();
  if (manager == nullptr) return kFirstCamera;
  const std::string setting = manager->configuration().getProperty(kCameraKey);
  return setting.empty() ? kFirstCamera : setting;
}

morlet::ConfigCheck ItemFinder::validate() const {
  morlet::ConfigCheck check;
  check.require(width_ > 0, "int_width", width_, "not a frame width; no frame is matched");
  check.require(height_ > 0, "int_height", height_, "not a frame height; no frame is matched");
  // Both ends of the range pass: 0 and 100 are accepted, -1 and 101 are reported.
  check.require(match_level_ >= 0 && match_level_ <= 100, "int_match_level", match_level_,
                "outside the trackbar's 0 to 100 percent");
  return check;
}

RTC::ReturnCode_t ItemFinder::onActivated(RTC::UniqueId) {
  // A call that arrives from here on waits until the camera and the
  // templates are in place.
  const item_positionSVC_impl::Activation activation(m_item_position);
  printLine("onActivated\n");
  const morlet::ConfigCheck check = validate();
  // The text goes through "%s" because a message may itself hold a percent sign, which must not be
  // read as a format.
  for (const std::string& warning : check.refusals()) RTC_WARN(("%s", warning.c_str()));

  item_positionSVC_impl::Settings settings;
  settings.match_level = match_level_;
  settings.display = display_;
  settings.width = width_;
  settings.height = height_;
  m_item_position.configure(settings);
  if (display_ > 0) m_item_position.OpenWindow();

  std::string why;
  // A camera that does not open does not stop activation: the templates are still loaded and
  // RTC_OK is returned, with the reason left in the log.
  if (!m_item_position.openCamera(cameraSetting(), &why)) {
    printLine("Could not initialize capturing...\n");
    RTC_WARN(("%s", why.c_str()));
  }
  m_item_position.loadTemplates();
  return RTC::RTC_OK;
}

RTC::ReturnCode_t ItemFinder::onDeactivated(RTC::UniqueId) {
  printLine("onDeactivated \n");
  m_item_position.CloseWindow();
  return RTC::RTC_OK;
}

RTC::ReturnCode_t ItemFinder::onFinalize() {
  printLine("onFinalize \n");
  m_item_position.CloseWindow();
  return RTC::RTC_OK;
}

extern "C" void ItemFinderInit(RTC::Manager* manager) {
  manager->registerFactory(ItemFinder::profile(), RTC::Create<ItemFinder>, RTC::Delete<ItemFinder>);
}
