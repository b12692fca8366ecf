/*
 * Keeps one process-wide list of program directories and resolves plain program names to paths in
 * it. The list is read and replaced whole under one mutex, so a lookup sees either the old list or
 * the new one. A lookup checks the name first, then tries the directories in order.
 */
#include "morlet/Programs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace morlet {

namespace {

std::mutex g_mutex;
std::vector<std::string> g_directories;

std::string listed(const std::vector<std::string>& directories) {
  std::string text;
  for (const auto& d : directories) text += (text.empty() ? "" : ", ") + d;
  return text;
}

}  // namespace

void setProgramDirectories(const std::vector<std::string>& directories) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_directories = directories;
}

std::vector<std::string> programDirectories() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_directories;
}

bool plainProgramName(const std::string& name) {
  // A NUL has to be refused because c_str() would end the path there, and a shorter name would be
  // looked up.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string findProgram(const std::string& name, std::string* message) {
  if (!plainProgramName(name)) {
    if (message) *message = "'" + name + "' is not a plain program name";
    return {};
  }
  // Works on a copy, so the lock is not held during the file system calls below.
  const std::vector<std::string> directories = programDirectories();
  if (directories.empty()) {
    if (message) *message = "manager.programs.path lists no directory to look up '" + name + "' in";
    return {};
  }
  for (const auto& directory : directories) {
    const std::string path = directory + "/" + name;
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0) return path;
  }
  if (message) *message = "no program '" + name + "' in manager.programs.path (" + listed(directories) + ")";
  return {};
}

}  // namespace morlet
