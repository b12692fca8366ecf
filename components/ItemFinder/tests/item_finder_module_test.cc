// The built module ItemFinder.so loaded into a manager, as a deployment
// loads it: the profile its init function registers, the one instance it
// allows, and its service called through the ORB on the camera that the
// manager's configuration names.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "ScratchDir.h"
#include "morlet/CorbaPort.h"
#include "morlet/Manager.h"
#include "morlet/testing/ProfileCheck.h"
#include "morlet/testing/TestManager.h"

namespace {

namespace fs = std::filesystem;

TEST(ItemFinderModule, registers_its_profile_allows_one_instance_and_answers_through_the_orb) {
  // The manager's working directory holds the templates and the frames.
  process::testing::ScratchDir dir;
  fs::copy(std::string(SAMPLE_ITEMS), dir.path(), fs::copy_options::recursive);
  fs::current_path(dir.path());

  RTC::Manager* m = morlet::testing::testManager("item_finder_module_test",
                                                 {std::string("manager.modules.path=") + ITEM_FINDER_MODULE_DIR,
                                                  "ItemFinder.source=images:frames/frame_%02d.png"});
  ASSERT_TRUE(m->activateManager());
  std::string error;
  ASSERT_TRUE(m->loadModule("ItemFinder", &error)) << error;
  RTC::DataFlowComponentBase* c = m->createComponent("ItemFinder");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->getInstanceName(), "ItemFinder0");
  EXPECT_EQ(m->createComponent("ItemFinder"), nullptr) << "max_instance 1";

  const morlet::testing::ProfileEntries profile = {
      {"implementation_id", "ItemFinder"},
      {"type_name", "ItemFinder"},
      {"description", "Template ItemFinder"},
      {"version", "0.1"},
      {"vendor", "Draymoor"},
      {"category", "Generic"},
      {"activity_type", "SPORADIC"},
      {"kind", "DataFlowComponent"},
      {"max_instance", "1"},
      {"language", "C++"},
      {"lang_type", "compile"},
      {"exec_cxt.periodic.rate", "1.0"},
      {"conf.default.int_width", "640"},
      {"conf.default.int_height", "480"},
      {"conf.default.int_match_level", "80"},
      {"conf.default.int_disp", "0"},
  };
  EXPECT_TRUE(morlet::testing::holdsProfile(c->getProperties(), profile));

  ASSERT_TRUE(c->requestActivate());
  ASSERT_TRUE(c->waitRequestsDone(10.0));
  ASSERT_EQ(c->state(), RTC::LifeCycleState::Active);

  RTC::CorbaPort* port = c->findServicePort("itemposition_service");
  ASSERT_NE(port, nullptr);
  const auto offers = port->offers();
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].instance_name, "item_position");
  EXPECT_EQ(offers[0].type_name, "item_position");
  EXPECT_TRUE(offers[0].ref->_is_a("IDL:item_position:1.0"));

  // The call as a client without the generated code makes it: by name,
  // with four short out arguments and a short result.
  CORBA::Request_var request = offers[0].ref->_request("get_item_position");
  for (int i = 0; i < 4; ++i) request->add_out_arg() <<= static_cast<CORBA::Short>(-1);
  request->set_return_type(CORBA::_tc_short);
  request->invoke();
  CORBA::Short result = -1;
  ASSERT_TRUE(request->return_value() >>= result);
  EXPECT_EQ(result, 0);
  std::array<CORBA::Short, 4> flags{-1, -1, -1, -1};
  for (CORBA::ULong i = 0; i < 4; ++i) {
    ASSERT_TRUE(*request->arguments()->item(i)->value() >>= flags[i]) << "out argument " << i + 1;
  }
  EXPECT_EQ(flags, (std::array<CORBA::Short, 4>{0, 1, 0, 1})) << "frame 5 of the shipped sequence";

  ASSERT_TRUE(c->requestDeactivate());
  ASSERT_TRUE(c->waitRequestsDone(10.0));
  EXPECT_EQ(c->state(), RTC::LifeCycleState::Inactive);
}

}  // namespace
