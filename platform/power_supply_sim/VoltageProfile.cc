/*
 * Turns a text script of timed steps into a lookup from a moment to the supply's raw readings or
 * fault. load reads the file within a size limit and passes the text to parse, which gathers the
 * steps in a local list and stores them only once every line has been accepted. Times rise
 * strictly from step to step, and at and goneWithin rely on that order. A step holds until the
 * next one begins, the last one without end.
 */
#include "VoltageProfile.h"

#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

namespace power_sim {

namespace {

// The start of an over-long line, for its refusal: a few characters, each
// one that would not print shown as '?'.
std::string excerpt(const std::string& line) {
  constexpr std::size_t kExcerptChars = 20;
  std::string out = line.substr(0, kExcerptChars);
  for (char& c : out) {
    if (!std::isprint(static_cast<unsigned char>(c))) c = '?';
  }
  return out + "...";
}

// The whole word must be used up, so 1.5s is refused. stod also takes inf and nan, which the
// finite check turns away.
bool parseNumber(const std::string& word, double* out) {
  if (word.empty()) return false;
  std::size_t used = 0;
  try {
    *out = std::stod(word, &used);
  } catch (const std::exception&) {
    return false;
  }
  return used == word.size() && std::isfinite(*out);
}

// Writes out before the range check, so the value counts only when the result is true. 12.5 is
// refused because stol stops at the point, with 2 of 4 characters used.
bool parseInteger(const std::string& word, long low, long high, long* out) {
  if (word.empty()) return false;
  std::size_t used = 0;
  try {
    *out = std::stol(word, &used, 10);
  } catch (const std::exception&) {
    return false;
  }
  return used == word.size() && *out >= low && *out <= high;
}

bool parseFault(const std::string& word, Fault* out) {
  if (word == "short") {
    *out = Fault::ShortReply;
  } else if (word == "invalid") {
    *out = Fault::InvalidReply;
  } else if (word == "nowrite") {
    *out = Fault::FailedWrite;
  } else if (word == "noreply") {
    *out = Fault::NoReply;
  } else if (word == "badecho") {
    *out = Fault::BadEcho;
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool VoltageProfile::parse(const std::string& text, const std::string& source, VoltageProfile* out,
                           std::string* message) {
  std::vector<ProfileStep> steps;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  const auto fail = [&](const std::string& why) {
    if (message) *message = source + ":" + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    // Measured before the comment is cut off, so an over-long comment is refused too.
    if (line.size() > kMaxProfileLineChars) {
      return fail("line is longer than " + std::to_string(kMaxProfileLineChars) + " characters (\"" + excerpt(line) +
                  "\")");
    }
    const auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) continue;

    ProfileStep step;
    if (!parseNumber(words[0], &step.time_s) || step.time_s < 0) {
      return fail("time \"" + words[0] + "\" is not a number of seconds, 0 or more");
    }
    // Equal times are refused as well, so no step has zero length.
    if (!steps.empty() && step.time_s <= steps.back().time_s) {
      return fail("time " + words[0] + " does not come after the step before");
    }
    // Accepted only alone after the time; as a seventh word, gone is an unknown fault to
    // parseFault.
    if (words.size() == 2 && words[1] == "gone") {
      step.fault = Fault::Gone;
      steps.push_back(step);
      continue;
    }
    if (words.size() != 6 && words.size() != 7) {
      return fail("expected \"time_s vin v33 v5 v12 temp [fault]\" or \"time_s gone\"");
    }
    const char* names[] = {"vin", "v33", "v5", "v12"};
    std::uint8_t* raw[] = {&step.vin, &step.v33, &step.v5, &step.v12};
    for (int i = 0; i < 4; ++i) {
      long value = 0;
      if (!parseInteger(words[1 + i], 0, 255, &value)) {
        return fail(std::string(names[i]) + " \"" + words[1 + i] + "\" is not a raw count from 0 to 255");
      }
      *raw[i] = static_cast<std::uint8_t>(value);
    }
    long temp = 0;
    if (!parseInteger(words[5], -128, 127, &temp)) {
      return fail("temp \"" + words[5] + "\" is not a whole number of degrees from -128 to 127");
    }
    step.temp = static_cast<std::int8_t>(temp);
    if (words.size() == 7 && !parseFault(words[6], &step.fault)) {
      return fail("unknown fault \"" + words[6] + "\" (short, invalid, nowrite, noreply or badecho)");
    }
    steps.push_back(step);
  }
  if (steps.empty()) {
    if (message) *message = source + ": holds no step";
    return false;
  }
  out->steps_ = std::move(steps);
  return true;
}

bool VoltageProfile::load(const std::string& path, VoltageProfile* out, std::string* message) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (message) *message = "cannot open the voltage profile \"" + path + "\"";
    return false;
  }
  // Read in chunks up to one byte past the limit, so that a file that never
  // ends (a device, a pipe) stops here as well.
  std::string text;
  char chunk[64 * 1024];
  while (text.size() <= kMaxProfileBytes && in.read(chunk, sizeof chunk)) text.append(chunk, sizeof chunk);
  // The read that meets the end of the file fails, so the loop leaves its bytes out. For a 10-byte
  // file the loop appends nothing and gcount gives the 10 bytes added here.
  if (!in.bad() && text.size() <= kMaxProfileBytes) text.append(chunk, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) {
    if (message) *message = "cannot read the voltage profile \"" + path + "\"";
    return false;
  }
  if (text.size() > kMaxProfileBytes) {
    if (message) {
      *message = "the voltage profile \"" + path + "\" is larger than " + std::to_string(kMaxProfileBytes) + " bytes";
    }
    return false;
  }
  return parse(text, path, out, message);
}

VoltageProfile VoltageProfile::constant(const ProfileStep& step) {
  VoltageProfile p;
  p.steps_.push_back(step);
  p.steps_.back().time_s = 0;
  return p;
}

const ProfileStep& VoltageProfile::at(double time_s) const {
  std::size_t i = 0;
  while (i + 1 < steps_.size() && steps_[i + 1].time_s <= time_s) ++i;
  return steps_[i];
}

// Tests for overlap, so an absence that began and ended between two calls still counts. With gone
// from 5 to 7, the span 2 to 10 is caught, but 7 to 10 is not.
bool VoltageProfile::goneWithin(double from_s, double to_s) const {
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    if (steps_[i].fault != Fault::Gone) continue;
    // The first step also covers the time before its own, as in at.
    const bool starts_in_time = i == 0 || steps_[i].time_s <= to_s;
    const bool ends_after = i + 1 == steps_.size() || steps_[i + 1].time_s > from_s;
    if (starts_in_time && ends_after) return true;
  }
  return false;
}

}  // namespace power_sim
