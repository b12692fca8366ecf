/*
 * Builds a throwaway directory tree with its own naming service, runs one manager process inside
 * it, and turns an unclean end of that process into a test failure. The constructor prepares the
 * tree and the naming service. startManager then passes that service's address to the manager, and
 * the destructor undoes it all. The manager's log file links the steps: its text is attached to
 * failure messages and searched for sanitizer reports at the end.
 */
#include "map_deployment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace test_support {

namespace {

// Puts a comma before each item once the text is non-empty: {"A", "B"} gives "A,B", and an empty
// list gives "".
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

}  // namespace

MapDeployment::MapDeployment(const std::string& tag, const std::vector<std::string>& viewers, MapDeploymentPaths paths)
    : paths_(std::move(paths)) {
  std::string dir_template = "/tmp/" + tag + "-XXXXXX";
  // mkdtemp overwrites the X's in place, so root_ can be taken from the string only after this
  // call.
  if (!mkdtemp(dir_template.data())) throw std::runtime_error("cannot make a temporary directory for " + tag);
  root_ = dir_template;
  fs::create_directories(root_ / "etc" / "data" / "mapdata");
  fs::create_directories(root_ / "run" / "gui");
  fs::create_directories(work());
  // A link, not a copy: removing the tree later deletes the link and leaves the sample maps alone.
  fs::create_directory_symlink(fs::path(paths_.sample_maps), root_ / "etc" / "data" / "mapdata" / "robot");
  for (const auto& viewer : viewers) fs::create_symlink(fs::path(paths_.map_viewer), root_ / "run" / "gui" / viewer);
  naming_ = std::make_unique<morlet::control::NamingServer>("127.0.0.1", morlet::control::freePort(),
                                                            (root_ / "naming").string());
  control_ = std::make_unique<morlet::control::Control>(naming_->address());
}

MapDeployment::~MapDeployment() {
  if (manager_ && manager_->running()) {
    try {
      control_->shutdown(manager_name_);
    } catch (const morlet::control::ControlError& e) {
      ADD_FAILURE() << e.what();
    }
    const auto status = manager_->wait(20.0);
    EXPECT_TRUE(status.has_value()) << "the manager did not end when asked; log:\n" << managerLog();
    if (status) {
      EXPECT_EQ(morlet::control::describeStatus(*status), "exited 0") << "log:\n" << managerLog();
    }
    // A sanitizer report of a viewer would show in no exit status here.
    const std::string log = managerLog();
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
  }
  // Members would outlive this body, so they are released here, before the tree holding their
  // files is removed.
  manager_.reset();
  control_.reset();
  naming_.reset();
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing out of the destructor.
  fs::remove_all(root_, ignored);
}

void MapDeployment::startManager(const std::string& name, const std::vector<std::string>& modules,
                                 const std::vector<std::string>& settings, const std::vector<std::string>& components) {
  manager_name_ = name;
  morlet::control::SpawnOptions options;
  options.argv = {paths_.bin_dir + "/morlet-manager",
                  "-o",
                  "manager.name=" + name,
                  "-o",
                  "corba.naming_service=" + naming_->address(),
                  "-o",
                  "manager.modules.path=" + paths_.module_dir,
                  "-o",
                  "manager.modules.load=" + join(modules),
                  "-o",
                  "manager.components.create=" + join(modules)};
  for (const auto& s : settings) {
    options.argv.push_back("-o");
    options.argv.push_back(s);
  }
  options.workdir = work().string();
  options.log_file = (root_ / "manager.log").string();
  manager_ = std::make_unique<morlet::control::Process>(options);
  // A failed ASSERT returns from this method only; the caller carries on, and manager_ stays set
  // for the destructor to shut down.
  ASSERT_TRUE(control_->waitFor(components, 20.0)) << "log:\n" << managerLog();
}

std::string MapDeployment::managerLog() const {
  // A log that does not exist yet reads as an empty string.
  std::ifstream in(root_ / "manager.log");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace test_support
