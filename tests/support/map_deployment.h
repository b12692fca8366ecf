// A deployment of map components for process tests: a tree in a temporary
// directory laid out as the components' default relative paths expect
// (ROOT/etc/data/mapdata/robot the sample maps, ROOT/run/gui/<name> the map
// viewer under each name given, ROOT/run/work the working directory), a
// naming service of its own, the control library pointed at it, and one
// manager process in the working directory.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Control.h"
#include "NamingServer.h"
#include "Process.h"

namespace test_support {

struct MapDeploymentPaths {
  std::string bin_dir;      // morlet-manager
  std::string module_dir;   // the component modules
  std::string sample_maps;  // the map directory
  std::string map_viewer;   // the viewer program
};

class MapDeployment {
 public:
  // `tag` names the temporary directory; `viewers` the names the viewer is
  // linked under in run/gui.
  MapDeployment(const std::string& tag, const std::vector<std::string>& viewers, MapDeploymentPaths paths);
  // Shuts the manager down through the control library and expects it to
  // end with status 0 and no sanitizer report in its log (which also holds
  // the viewers' standard error); then removes the tree.
  ~MapDeployment();
  MapDeployment(const MapDeployment&) = delete;
  MapDeployment& operator=(const MapDeployment&) = delete;

  // Starts manager `name` loading `modules` and creating their components,
  // with `-o` `settings`, and waits until `components` are registered.
  void startManager(const std::string& name, const std::vector<std::string>& modules,
                    const std::vector<std::string>& settings, const std::vector<std::string>& components);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path work() const { return root_ / "run" / "work"; }
  std::string managerLog() const;
  std::string naming() const { return naming_->address(); }
  morlet::control::Control& control() { return *control_; }

 private:
  MapDeploymentPaths paths_;
  std::filesystem::path root_;
  std::string manager_name_;
  std::unique_ptr<morlet::control::NamingServer> naming_;
  std::unique_ptr<morlet::control::Control> control_;
  std::unique_ptr<morlet::control::Process> manager_;
};

}  // namespace test_support
