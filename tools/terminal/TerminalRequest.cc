/*
 * Turns the words of a command line into a checked request, driven by one table that gives each
 * operation's argument pattern. parseOptions takes the leading options and hands the remaining
 * words to parseRequest, which finds the operation's row, checks the word count and only then
 * converts the words. The usage list is built from the same table, so a new row reaches both the
 * parser and the help text. Bad input leaves as a UsageError.
 */
#include "TerminalRequest.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace terminal {

namespace {

// The flags also fix the word order: poses first, then the mode, then the name.
struct Shape {
  const char* operation;
  int poses;
  bool mode;
  bool name;
};

const Shape kShapes[] = {
    {"VTMoveTo", 1, true, false},
    {"VTStop", 0, false, false},
    {"VTReturn", 1, false, false},
    {"VTGetStatus", 0, false, false},
    {"VTGetArmPosition", 0, false, false},
    {"VTGetLocalizePosition", 0, false, false},
    {"VTGuideReq", 2, false, true},
    {"VTDrinkServeReq", 2, false, true},
    {"VTDrinkTransportReq", 1, false, true},
    {"VTGarbageCollectReq", 1, false, true},
    {"VTGarbageDumpReq", 1, false, true},
};

std::string argumentsOf(const Shape& s) {
  static const char* const kPoseNames[] = {"X Y THETA", "X2 Y2 THETA2"};
  std::string text;
  // kPoseNames has two entries, so a row of kShapes may ask for two poses at most.
  for (int i = 0; i < s.poses; ++i) text += std::string(text.empty() ? "" : " ") + kPoseNames[i];
  if (s.mode) text += " MODE";
  if (s.name) text += " NAME";
  return text;
}

double number(const std::string& word, const std::string& what) {
  // strtod reports overflow through errno but does not clear it on success, so an older ERANGE
  // would reject a good number.
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(word.c_str(), &end);
  // An empty word leaves end at the terminator and needs its own test; strtod also accepts "nan"
  // and "inf", which isfinite refuses.
  if (word.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v)) {
    throw UsageError(what + " '" + word + "' is not a finite number");
  }
  return v;
}

int shortNumber(const std::string& word) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(word.c_str(), &end, 10);
  if (word.empty() || *end != '\0' || errno == ERANGE || v < std::numeric_limits<short>::min() ||
      v > std::numeric_limits<short>::max()) {
    throw UsageError("MODE '" + word + "' is not a whole number from -32768 to 32767");
  }
  return static_cast<int>(v);
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& operations() {
  static const std::vector<std::pair<std::string, std::string>> list = [] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Shape& s : kShapes) out.emplace_back(s.operation, argumentsOf(s));
    return out;
  }();
  return list;
}

Request parseRequest(const std::vector<std::string>& words) {
  if (words.empty()) throw UsageError("no operation");
  const Shape* shape = nullptr;
  for (const Shape& s : kShapes) {
    if (words[0] == s.operation) shape = &s;
  }
  if (!shape) throw UsageError("unknown operation '" + words[0] + "'");
  // A pose is three words: VTGuideReq wants 1 + 3 * 2 + 0 + 1 = 8. The exact match keeps every
  // words[i++] below in range.
  const std::size_t wanted = 1 + 3 * shape->poses + (shape->mode ? 1 : 0) + (shape->name ? 1 : 0);
  if (words.size() != wanted) {
    const std::string args = argumentsOf(*shape);
    throw UsageError(words[0] + " takes " + (args.empty() ? "no arguments" : args));
  }
  Request r;
  r.operation = words[0];
  std::size_t i = 1;
  for (int p = 0; p < shape->poses; ++p) {
    Pose pose;
    pose.x = number(words[i++], "x");
    pose.y = number(words[i++], "y");
    pose.theta = number(words[i++], "theta");
    r.poses.push_back(pose);
  }
  if (shape->mode) r.mode = shortNumber(words[i++]);
  if (shape->name) r.name = words[i++];
  return r;
}

Options parseOptions(const std::vector<std::string>& args, const std::string& default_naming) {
  Options o;
  o.naming = default_naming;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    if (args[i] == "-n" || args[i] == "-s") {
      if (i + 1 >= args.size()) throw UsageError(args[i] + (args[i] == "-n" ? " needs HOST:PORT" : " needs INSTANCE"));
      (args[i] == "-n" ? o.naming : o.supervisor) = args[i + 1];
      ++i;
    } else {
      // The first other word starts the request, so a later "-n" or a negative coordinate is left
      // to parseRequest.
      break;
    }
  }
  o.request = parseRequest(std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i), args.end()));
  return o;
}

// The match is exact, and any other text, even an empty one, counts as final; a new progress text
// has to be added here.
bool finalReport(const std::string& text) { return text != "DRINK SERVING" && text != "GARBAGE COLLECTING"; }

std::string reportLine(long code, const std::string& text) {
  return "SetState(" + std::to_string(code) + ", \"" + text + "\")";
}

}  // namespace terminal
