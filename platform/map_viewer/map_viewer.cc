// The map viewer stand-in that the map components start when their viewer
// link is on:
//
//   map_viewer [--map-dir DIR] ADDRESS REPLY_PORT LISTEN_PORT
//
// It reads maps only under DIR (default "../../etc/data/mapdata/robot/", the
// region atlas's default map directory, from the working directory): an
// order line names a directory, and any process that reaches its port can
// send one.
//
// It receives datagrams on ADDRESS:LISTEN_PORT (the component's send port)
// and answers each complete message with one datagram to ADDRESS:REPLY_PORT
// (the component's receive port), which raises the component's SIGIO. What
// it received goes to files in the working directory, named after the name
// it was started under and its listen port:
//   NAME-PORT.log  one line per datagram and event
//   NAME-PORT.png  the last map or mesh shown
// It ends on "quit", and when the process that started it is gone.
#include <arpa/inet.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "CropWindow.h"
#include "MapFiles.h"
#include "ViewerMessages.h"
#include "ViewerPictures.h"

namespace {

bool parsePort(const std::string& text, std::uint16_t* port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const long v = std::stol(text);
  if (v < 1 || v > 65535) return false;
  *port = static_cast<std::uint16_t>(v);
  return true;
}

const char* const kDefaultMapDir = "../../etc/data/mapdata/robot/";

// The directory with every link resolved; empty when it does not exist.
std::string resolved(const std::string& dir) {
  char buf[PATH_MAX];
  if (!realpath(dir.c_str(), buf)) return {};
  return buf;
}

class Viewer {
 public:
  Viewer(const std::string& name, const std::string& listen_port, in_addr address, std::uint16_t reply_port,
         std::string map_dir)
      : log_path_(name + "-" + listen_port + ".log"),
        png_path_(name + "-" + listen_port + ".png"),
        log_(log_path_, std::ios::app),
        address_(address),
        reply_port_(reply_port),
        map_dir_(std::move(map_dir)),
        map_root_(resolved(map_dir_)) {}

  // Said once the log is open.
  void logMapDirectory() {
    if (map_root_.empty()) {
      log("map directory " + map_dir_ + " does not exist: no map will be shown");
    } else {
      log("reading maps under " + map_root_);
    }
  }

  bool logOpen() const { return static_cast<bool>(log_); }

  void log(const std::string& line) { log_ << line << std::endl; }

  // Handles one datagram; false when it was "quit".
  bool handle(int fd, const std::string& text) {
    log("datagram " + std::to_string(text.size()) + " bytes: " + printable(text));
    if (text == "quit") {
      log("quit");
      return false;
    }
    if (mesh_.addRow(text)) {
      if (mesh_.complete()) showMesh(fd);
      return true;
    }
    mapviewer::MeshHeader header;
    if (mapviewer::parseMeshHeader(text, &header)) {
      if (mesh_.collecting()) log("mesh dropped after " + std::to_string(mesh_.rowsReceived()) + " rows");
      mesh_.start(header);
      log("mesh header: " + std::to_string(header.columns) + " x " + std::to_string(header.rows) + " cells");
      return true;
    }
    mapviewer::OrderLine order;
    if (mapviewer::parseOrderLine(text, &order)) {
      showOrder(fd, order);
      return true;
    }
    log("not understood");
    return true;
  }

 private:
  static std::string inside(const std::string& root) { return root == "/" ? root : root + "/"; }

  static std::string printable(const std::string& text) {
    std::string out;
    for (char c : text.substr(0, 300)) out.push_back(c >= 32 && c < 127 ? c : '?');
    if (text.size() > 300) out += "...";
    return out;
  }

  void showMesh(int fd) {
    const auto& h = mesh_.header();
    std::string error;
    if (mapviewer::writePng(mapviewer::drawMesh(h, mesh_.cells()), png_path_, &error)) {
      log("shown mesh " + std::to_string(h.columns) + " x " + std::to_string(h.rows) + " stamped " +
          std::to_string(h.sec) + "." + std::to_string(h.nsec) + " in " + png_path_);
    } else {
      log("mesh not shown: " + error);
    }
    reply(fd, "mesh shown");
  }

  void showOrder(int fd, const mapviewer::OrderLine& order) {
    log("order: " + order.location + "/" + order.mapset + "/" + order.type + " mode " + std::to_string(order.mode) +
        " trigger " + std::to_string(order.trigger));
    if ((order.mode & 3) == 0) {
      // The region atlas's reader (map_files), with the same refusal of
      // names that are not plain.
      // The order's directory, links resolved, must lie under the one the
      // viewer was started with; what is read is what was checked.
      const std::string dir = resolved(order.map_dir);
      if (map_root_.empty() || dir.empty() || !(dir == map_root_ || dir.rfind(inside(map_root_), 0) == 0)) {
        log("map not shown: map directory " + order.map_dir + " is not under the viewer's map directory " +
            (map_root_.empty() ? map_dir_ + " (missing)" : map_root_));
        reply(fd, "order shown");
        return;
      }
      mapfiles::RasterMap map;
      const mapfiles::ReadResult read = mapfiles::readRaster(dir + "/", order.location, order.mapset, order.type, &map);
      if (read.ok) {
        const mapfiles::CropWindow window = mapfiles::cropWindow(
            static_cast<std::int32_t>(order.origin_x), static_cast<std::int32_t>(order.origin_y),
            static_cast<std::uint32_t>(order.size_x), static_cast<std::uint32_t>(order.size_y), map.origin_x,
            map.origin_y, map.pixel_x, map.pixel_y, map.picture->width, map.picture->height);
        std::string error;
        if (mapviewer::writePng(mapviewer::drawRasterOrder(map, window), png_path_, &error)) {
          log("shown map " + order.type + " in " + png_path_);
        } else {
          log("map not shown: " + error);
        }
      } else {
        log("map not shown: " + read.message + (read.detail.empty() ? "" : " " + read.detail));
      }
    }
    reply(fd, "order shown");
  }

  void reply(int fd, const std::string& text) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = address_;
    to.sin_port = htons(reply_port_);
    if (sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
      log(std::string("reply failed: ") + std::strerror(errno));
    }
  }

  std::string log_path_;
  std::string png_path_;
  std::ofstream log_;
  in_addr address_;
  std::uint16_t reply_port_;
  std::string map_dir_;
  std::string map_root_;
  mapviewer::MeshAssembler mesh_;
};

}  // namespace

int main(int argc, char** argv) {
  // A viewer shows one component's data: it ends with the process that
  // started it, even one that was killed and could not send "quit": at
  // once, so that a restarted successor finds the viewer's ports free for
  // a viewer of its own (the check in the loop below is the fallback).
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) return 0;
  std::string name = argv[0];
  name = name.substr(name.rfind('/') + 1);
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string map_dir = kDefaultMapDir;
  if (args.size() >= 2 && args[0] == "--map-dir") {
    map_dir = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  in_addr address{};
  std::uint16_t reply_port = 0;
  std::uint16_t listen_port = 0;
  if (args.size() != 3 || map_dir.empty() || inet_pton(AF_INET, args[0].c_str(), &address) != 1 ||
      !parsePort(args[1], &reply_port) || !parsePort(args[2], &listen_port)) {
    std::cerr << "usage: " << argv[0] << " [--map-dir DIR] ADDRESS REPLY_PORT LISTEN_PORT" << std::endl;
    return 2;
  }
  const std::string& address_text = args[0];
  const std::string& reply_text = args[1];
  const std::string& listen_text = args[2];
  Viewer viewer(name, listen_text, address, reply_port, map_dir);
  if (!viewer.logOpen()) {
    std::cerr << name << ": cannot write " << name << "-" << listen_text << ".log in the working directory"
              << std::endl;
    return 1;
  }

  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = address;
  local.sin_port = htons(listen_port);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    const std::string reason = std::strerror(errno);
    viewer.log("cannot listen on " + address_text + ":" + listen_text + ": " + reason);
    std::cerr << name << ": cannot listen on " << address_text << ":" << listen_text << ": " << reason << std::endl;
    return 1;
  }
  viewer.logMapDirectory();
  viewer.log("listening on " + address_text + ":" + listen_text + ", replying to port " + reply_text);

  std::string buffer(65536, '\0');
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, 1000);
    if (getppid() != parent) {
      viewer.log("the starting process is gone");
      return 0;
    }
    if (ready <= 0) continue;
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0) continue;
    if (!viewer.handle(fd, buffer.substr(0, static_cast<std::size_t>(n)))) break;
  }
  close(fd);
  return 0;
}
