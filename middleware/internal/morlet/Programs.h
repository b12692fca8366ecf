// Programs that a component starts by a name its configuration gives (a
// viewer): where they are looked up.
//
// A configuration value can be changed at run time through the control
// interface by any local process, so a program named by such a value is
// looked up only as a plain name, in the directories that the manager's own
// configuration or command line lists (manager.programs.path), never taken
// as a path. See DataFlowComponentBase::programFor for the rule a component
// applies.
#pragma once

#include <string>
#include <vector>

namespace morlet {

// The directories that programs are looked up in, in order; the manager sets
// them from "manager.programs.path" (comma-separated). Relative directories
// are taken from the process's working directory.
void setProgramDirectories(const std::vector<std::string>& directories);
std::vector<std::string> programDirectories();

// True when `name` is a plain program name: not empty, no "/", not "." or
// "..".
bool plainProgramName(const std::string& name);

// The path of the executable file `name` (a plain name) in the first listed
// directory that holds one. Empty, with the reason in `message`, when `name` is
// not plain or no directory holds it.
std::string findProgram(const std::string& name, std::string* message);

}  // namespace morlet
