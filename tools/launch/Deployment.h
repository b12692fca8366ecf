// A deployment file: one system of processes, their connections and which
// components run. The format is that of a manager configuration file
// ("key: value" lines, '#' comments):
//
//   naming: 127.0.0.1:2809            naming service; started if none answers there
//   log_dir: logs                     where each process's output goes (<process>.log)
//   start_timeout_s: 30               how long to wait for the components to register
//   modules_path: ../lib              managers' module directory, from this file (default:
//                                     the lib directory beside the launcher's bin directory)
//   processes: maps, planner          started in this order, stopped in reverse
//   maps.program: morlet-manager      a plain name is a program beside the launcher;
//                                     anything with a '/' is a path from this file
//   maps.dir: maps                    working directory, from this file (default: its directory)
//   maps.args: -f rtc.conf            more arguments, split at white space
//   maps.manager: yes                 a manager ("no": a plain program, stopped by signal)
//   maps.config.<key>: <value>        passed as -o <key>=<value> (managers only)
//   sim.env.<NAME>: <value>           set in the process's environment (over the launcher's own NAME)
//   maps.components: RegionAtlas0     components it registers, waited for
//   sim.wait_for: servo-tty           a path (from its working directory) that must exist
//                                     before the next process starts
//   maps.restart: yes                 started again when it ends while the launch runs (its
//                                     connections made again, its components activated);
//                                     default no: an ended process is only reported
//
// Every process ends with the launcher, even when the launcher is killed.
//   connect: A0.out B0.in, C0.svc D0.svc     connections, in order
//   activate: A0, B0                  components activated once connected, in order
//   stop_first: C0                    components deactivated before any other when the launch
//                                     stops (what moves the robot), each within a second;
//                                     the rest follow in reverse order of activation
//
// Relative paths are taken from the directory of the file.
#pragma once

#include <string>
#include <vector>

namespace morlet::launch {

struct ProcessEntry {
  std::string name;
  std::string program;  // resolved path
  std::string dir;      // resolved working directory
  std::vector<std::string> args;
  bool manager = true;
  std::vector<std::pair<std::string, std::string>> config;
  std::vector<std::string> env;  // "NAME=value" entries; each replaces the launcher's own NAME
  std::vector<std::string> components;
  std::string wait_for;  // resolved path, or empty
  bool restart = false;  // started again when it ends while the launch runs
};

struct Deployment {
  std::string name;  // the file's base name without extension
  std::string naming = "127.0.0.1:2809";
  std::string log_dir;
  std::string modules_path;  // passed to every manager unless its .config sets one
  double start_timeout_s = 30.0;
  std::vector<ProcessEntry> processes;
  std::vector<std::pair<std::string, std::string>> connections;
  std::vector<std::string> activate;
  std::vector<std::string> stop_first;  // each also in `activate`

  // The argument list that starts `process`, the manager settings included.
  std::vector<std::string> commandLine(const ProcessEntry& process) const;
};

// Reads a deployment file; `program_dir` is where plain program names are
// found. Throws std::runtime_error naming the file and the fault.
Deployment loadDeployment(const std::string& path, const std::string& program_dir);

}  // namespace morlet::launch
