// The profile check of the component tests: a component's properties hold
// exactly the keys of its profile, in the profile's order, with their
// values.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "quarn/Properties.h"

namespace morlet::testing {

using ProfileEntries = std::vector<std::pair<std::string, std::string>>;

// What a profile made by morlet::profileWith holds: the entries of the
// component's profile array as they stand, then "conf.default.<key>" for
// each of `defaults`, in binding order.
inline ProfileEntries profileWithDefaults(const char* const profile_array[], const ProfileEntries& defaults) {
  ProfileEntries entries;
  const quarn::Properties base(profile_array);
  for (const std::string& key : base.propertyNames()) entries.emplace_back(key, base.getProperty(key));
  for (const auto& [key, value] : defaults) entries.emplace_back("conf.default." + key, value);
  return entries;
}

// Success when `properties` lists the keys of `expected` and no other, in
// that order, each with its value. "instance_name", which the manager adds
// to every instance it creates, is not part of a profile and is skipped.
// A failure names every key out of place and every value that differs.
inline ::testing::AssertionResult holdsProfile(const quarn::Properties& properties, const ProfileEntries& expected) {
  std::vector<std::string> keys;
  for (const auto& key : properties.propertyNames()) {
    if (key != "instance_name") keys.push_back(key);
  }
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  bool failed = false;
  const auto fail = [&](const std::string& what) {
    if (!failed) result = ::testing::AssertionFailure();
    failed = true;
    result << "\n  " << what;
  };
  for (std::size_t i = 0; i < std::max(keys.size(), expected.size()); ++i) {
    const std::string want = i < expected.size() ? expected[i].first : "(no more keys)";
    const std::string have = i < keys.size() ? keys[i] : "(no more keys)";
    if (want != have) {
      fail("key " + std::to_string(i) + ": \"" + have + "\", expected \"" + want + "\"");
    } else if (properties.getProperty(want) != expected[i].second) {
      fail(want + ": \"" + properties.getProperty(want) + "\", expected \"" + expected[i].second + "\"");
    }
  }
  return result;
}

}  // namespace morlet::testing
