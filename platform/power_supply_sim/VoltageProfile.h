// A scripted run of the simulated power supply: what its diagnostics reply
// holds, and which faults it shows, from which second on.
//
// Text form, one step a line ('#' starts a comment, blank lines are skipped):
//
//   <time_s> <vin> <v33> <v5> <v12> <temp> [<fault>]
//   <time_s> gone
//
// time_s: seconds since the supply was switched on (made); each step holds
// from its time until the next step's, the first one also before its time,
// the last one for ever. Times are finite, not negative, and rise strictly.
// vin, v33, v5, v12: the raw counts of the diagnostics reply (0 to 255):
// the input voltage (0.1548 V a count), the 3.3 V rail (0.0188136 V), the
// 5 V rail (0.0375 V) and the 12 V rail (0.076625 V). temp: degrees Celsius
// as the supply's signed byte (-128 to 127).
// fault, optional, for diagnostics and configuration exchanges alike:
// "short" (the reply has 23 bytes), "invalid" (its first byte is not the
// valid mark), "nowrite" (the request is not taken), "noreply" (the request
// is taken, no reply comes); "badecho" (the echo of a configuration write
// has its value byte, byte 4, inverted; other replies are sound).
// "gone": the device has disappeared: it is not listed on the bus, and
// every handle opened before fails from then on, also after the device has
// come back (as when a cable is pulled); a later step brings it back for a
// new scan and open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace power_sim {

enum class Fault { None, ShortReply, InvalidReply, FailedWrite, NoReply, BadEcho, Gone };

struct ProfileStep {
  double time_s = 0;
  std::uint8_t vin = 0;
  std::uint8_t v33 = 0;
  std::uint8_t v5 = 0;
  std::uint8_t v12 = 0;
  std::int8_t temp = 0;
  Fault fault = Fault::None;
};

// Bounds on what a profile may be: a longer line or a larger file is
// refused, and only a short excerpt of the line is quoted in the refusal.
constexpr std::size_t kMaxProfileLineChars = 256;  // comment included
constexpr std::size_t kMaxProfileBytes = 1024 * 1024;

class VoltageProfile {
 public:
  // Reads the text form. On failure returns false and names `source` (a
  // file name) and the line in `message`; `out` is left unchanged.
  static bool parse(const std::string& text, const std::string& source, VoltageProfile* out, std::string* message);
  // Reads a profile file of at most kMaxProfileBytes (reading stops there,
  // so a device that never ends is refused too); a file that cannot be
  // read, or is too large, is named in `message`.
  static bool load(const std::string& path, VoltageProfile* out, std::string* message);

  // A profile of one step that holds for ever.
  static VoltageProfile constant(const ProfileStep& step);

  // The step in force at `time_s`.
  const ProfileStep& at(double time_s) const;
  // True when a "gone" step is in force at any moment of (from_s, to_s].
  bool goneWithin(double from_s, double to_s) const;

  const std::vector<ProfileStep>& steps() const { return steps_; }

 private:
  std::vector<ProfileStep> steps_;
};

}  // namespace power_sim
