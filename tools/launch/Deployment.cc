/*
 * Turns a deployment file into a checked Deployment and builds from it the argument list that
 * starts a process. Loading takes the file-wide settings first, then each process in listed order,
 * and last the connections and activation lists, because those are checked against the components
 * gathered from the processes. The first fault these checks find ends the load with an exception,
 * so the caller gets a whole Deployment or none. Paths are resolved while loading, whereas a
 * manager's settings are put together only when commandLine is called.
 */
#include "Deployment.h"

#include <algorithm>
#include <stdexcept>

#include "quarn/Properties.h"
#include "quarn/stringutil.h"

namespace morlet::launch {

namespace {

// Blank items are dropped, so "a, ,b," gives a and b, and an unset property gives an empty list.
std::vector<std::string> list(const std::string& text, char sep) {
  std::vector<std::string> out;
  for (const auto& item : quarn::split(text, sep)) {
    const std::string t = quarn::trim(item);
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  // The added space ends the last word, which would otherwise be lost: "-f rtc.conf" gives "-f"
  // and "rtc.conf". Quotes are ordinary characters, so a word cannot contain a space.
  for (char c : text + " ") {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  return out;
}

// Letters, digits and '_', not starting with a digit.
bool environmentName(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    if (!(c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

// An empty `path` gives `dir` itself, which is how an unset .dir becomes the file's directory. An
// absolute one stands as it is.
std::string join(const std::string& dir, const std::string& path) {
  if (path.empty()) return dir;
  if (path[0] == '/') return path;
  return dir + "/" + path;
}

}  // namespace

std::vector<std::string> Deployment::commandLine(const ProcessEntry& process) const {
  std::vector<std::string> argv = {process.program};
  argv.insert(argv.end(), process.args.begin(), process.args.end());
  if (process.manager) {
    bool has_modules = false;
    for (const auto& entry : process.config) has_modules = has_modules || entry.first == "manager.modules.path";
    // These go before the process's own entries, so a key also set in its .config appears twice,
    // the process's value last. Only the modules path is left out when .config sets it.
    std::vector<std::pair<std::string, std::string>> given = {{"manager.name", process.name},
                                                              {"corba.naming_service", naming}};
    if (!has_modules) given.emplace_back("manager.modules.path", modules_path);
    for (const auto& [key, value] : given) {
      argv.push_back("-o");
      argv.push_back(key + "=" + value);
    }
    for (const auto& [key, value] : process.config) {
      argv.push_back("-o");
      argv.push_back(key + "=" + value);
    }
  }
  return argv;
}

Deployment loadDeployment(const std::string& path, const std::string& program_dir) {
  const quarn::Properties file = quarn::Properties::load(path, "deployment file");
  // Returns the exception instead of throwing it, so that each `throw` stays visible where the
  // check fails.
  auto fail = [&](const std::string& what) -> std::runtime_error {
    return std::runtime_error("deployment file " + path + ": " + what);
  };
  const auto slash = path.rfind('/');
  // "/a.conf" gives "/" (length 1, not 0, which would leave an empty directory), "sys/a.conf"
  // gives "sys", and a bare "a.conf" gives ".".
  const std::string base_dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // Only the last extension goes: "robot.v2.conf" becomes "robot.v2". A leading dot does not count
  // as one, so ".conf" keeps its name instead of becoming empty.
  if (const auto dot = base.rfind('.'); dot != std::string::npos && dot > 0) base = base.substr(0, dot);

  Deployment d;
  d.name = base;
  d.naming = file.getProperty("naming", d.naming);
  d.log_dir = join(base_dir, file.getProperty("log_dir", "logs"));
  const std::string modules = file.getProperty("modules_path");
  d.modules_path = modules.empty() ? program_dir + "/../lib" : join(base_dir, modules);
  const std::string timeout = file.getProperty("start_timeout_s", "30");
  // Written as !(x > 0) so that a NaN is refused too; x <= 0 would let it through.
  if (!quarn::stringTo(d.start_timeout_s, timeout.c_str()) || !(d.start_timeout_s > 0)) {
    throw fail("start_timeout_s '" + timeout + "' is not a positive number of seconds");
  }
  const auto names = list(file.getProperty("processes"), ',');
  if (names.empty()) throw fail("no processes");
  std::vector<std::string> all_components;
  for (const auto& name : names) {
    // The name is the prefix of the process's keys, so a second listing would read the same
    // entries and start the same program again.
    for (const auto& p : d.processes) {
      if (p.name == name) throw fail("process " + name + " is listed twice");
    }
    ProcessEntry p;
    p.name = name;
    const std::string program = file.getProperty(name + ".program");
    if (program.empty()) throw fail(name + ".program is missing");
    p.program = program.find('/') == std::string::npos ? program_dir + "/" + program : join(base_dir, program);
    p.dir = join(base_dir, file.getProperty(name + ".dir"));
    p.args = words(file.getProperty(name + ".args"));
    const std::string manager = quarn::toLower(file.getProperty(name + ".manager", "yes"));
    if (manager != "yes" && manager != "no") throw fail(name + ".manager must be yes or no, not '" + manager + "'");
    p.manager = manager == "yes";
    const std::string restart = quarn::toLower(file.getProperty(name + ".restart", "no"));
    if (restart != "yes" && restart != "no") throw fail(name + ".restart must be yes or no, not '" + restart + "'");
    p.restart = restart == "yes";
    const quarn::Properties config = file.getNode(name + ".config");
    for (const auto& key : config.propertyNames()) p.config.emplace_back(key, config.getProperty(key));
    // commandLine passes .config to managers only, so entries given to a plain program would be
    // dropped without a word.
    if (!p.manager && !p.config.empty()) throw fail(name + " is not a manager: it takes no .config entries");
    const quarn::Properties env = file.getNode(name + ".env");
    for (const auto& key : env.propertyNames()) {
      if (!environmentName(key))
        throw fail(name + ".env." + key + ": '" + key + "' is not an environment variable's name");
      p.env.push_back(key + "=" + env.getProperty(key));
    }
    p.components = list(file.getProperty(name + ".components"), ',');
    const std::string wait_for = file.getProperty(name + ".wait_for");
    // Taken from the process's working directory, so p.dir must be set by now. The test keeps an
    // unset value empty, since join would turn it into p.dir.
    if (!wait_for.empty()) p.wait_for = join(p.dir, wait_for);
    if (!p.manager && !p.components.empty()) throw fail(name + " is not a manager: it holds no components");
    // Copied before `p` is moved from in the next statement.
    all_components.insert(all_components.end(), p.components.begin(), p.components.end());
    d.processes.push_back(std::move(p));
  }
  auto known = [&](const std::string& port_or_component) {
    // "A0.out" is looked up as "A0". A name without a dot is taken whole, so the same check serves
    // the activate list.
    const std::string c = port_or_component.substr(0, port_or_component.find('.'));
    for (const auto& k : all_components) {
      if (k == c) return true;
    }
    return false;
  };
  // Checked only after all processes are read, since a connection may join components of any two
  // of them, whatever their order.
  for (const auto& pair : list(file.getProperty("connect"), ',')) {
    const auto ports = words(pair);
    if (ports.size() != 2 || ports[0].find('.') == std::string::npos || ports[1].find('.') == std::string::npos) {
      throw fail("connection '" + pair + "' is not two ports COMPONENT.PORT COMPONENT.PORT");
    }
    for (const auto& port : ports) {
      if (!known(port)) throw fail("connection '" + pair + "' names " + port + " of no listed component");
    }
    d.connections.emplace_back(ports[0], ports[1]);
  }
  for (const auto& c : list(file.getProperty("activate"), ',')) {
    if (!known(c)) throw fail("activate names " + c + ", which no process lists");
    d.activate.push_back(c);
  }
  for (const auto& c : list(file.getProperty("stop_first"), ',')) {
    // Looks in d.activate, which therefore has to be filled first.
    if (std::find(d.activate.begin(), d.activate.end(), c) == d.activate.end()) {
      throw fail("stop_first names " + c + ", which activate does not list");
    }
    d.stop_first.push_back(c);
  }
  return d;
}

}  // namespace morlet::launch
