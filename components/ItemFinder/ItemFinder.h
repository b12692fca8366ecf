// ItemFinder: tells a caller which of four known items the camera sees.
// All its work happens in the item_position service, on the ORB's
// threads; the component opens the camera, the templates and the window at
// activation and releases them at deactivation and finalisation.
#pragma once

#include <string>

#include "item_positionSVC_impl.h"
#include "morlet/ConfigTable.h"
#include "morlet/CorbaPort.h"
#include "morlet/DataFlowComponentBase.h"

namespace RTC {
class Manager;
}

// The component's profile, ending with an empty key; the configuration's
// defaults are added from the component's parameter table
// (ItemFinder::profile()).
extern const char* const itemfinder_spec[];

// Registers the component type "ItemFinder" with the manager; the manager
// finds it by this unmangled name when it loads the module.
extern "C" void ItemFinderInit(RTC::Manager* manager);

class ItemFinder : public RTC::DataFlowComponentBase {
 public:
  explicit ItemFinder(RTC::Manager* manager);
  ~ItemFinder() override;

  // itemfinder_spec with a "conf.default.<key>" entry for every parameter:
  // the profile the component type is registered with.
  static quarn::Properties profile();

  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onFinalize() override;
  RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onDeactivated(RTC::UniqueId ec_id) override;

  // The configuration in force, checked: one "key = value: reason" for each
  // value with which calls cannot find anything. Activation logs each as a
  // warning and goes on.
  morlet::ConfigCheck validate() const;

  // The camera the component opens at activation, as a frame source
  // setting (frame_grabber::FrameSource): the one useCamera set, else the
  // manager's "ItemFinder.source" when it has one, else the first camera.
  std::string cameraSetting() const;
  // Test seam: the camera to open instead; set before activation.
  void useCamera(const std::string& setting) { camera_ = setting; }

  item_positionSVC_impl& servant() { return m_item_position; }

 private:
  // Key, default, member and unit of each parameter, in binding order.
  static const morlet::Parameter<ItemFinder> kParameters[];

  // Configuration; the values come from the binding, kParameters holds the
  // defaults.
  int width_ = 0;        // "int_width", pixels
  int height_ = 0;       // "int_height", pixels
  int match_level_ = 0;  // "int_match_level", percent
  int display_ = 0;      // "int_disp"

  std::string camera_;  // set by useCamera

  RTC::CorbaPort m_itemposition_servicePort;
  item_positionSVC_impl m_item_position;
};
