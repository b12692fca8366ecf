// Small helpers that tests of processes, files and sockets share.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

// A UDP port of the loopback interface that is free now.
std::uint16_t freeUdpPort();

// Two distinct UDP ports of the loopback interface that are free now (a
// viewer's and a component's).
std::pair<int, int> freeUdpPorts();
// `count` distinct UDP ports of the loopback interface that are free now.
std::vector<int> freeUdpPorts(std::size_t count);

// A System V key for the overhead locator's shared block that is this test
// process's own ("OverheadLocator.shared_key"), so that locators of tests
// running side by side never share a segment.
int ownSharedBlockKey();

}  // namespace test_support
