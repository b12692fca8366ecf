// The viewer program in a process of its own, started as a map component
// starts it: its replies, its log, its pictures and its end on "quit".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <tuple>

#include "ViewerPictures.h"
#include "eventually.h"
#include "test_files.h"

// POSIX leaves the declaration to the program; start() passes it on so that the viewer inherits
// the test's environment.
extern char** environ;

namespace {

using test_support::eventually;
using test_support::readFile;

// Low byte first, as BMP headers need; the shifts make this independent of the host's byte order.
void put16(std::string& s, unsigned v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& s, unsigned v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A 4 x 2 bitmap, all white but a black bottom left pixel.
std::string smallBitmap() {
  std::string data;
  for (int k = 0; k < 2; ++k) {
    for (int c = 0; c < 4; ++c) {
      // BMP stores the bottom row first, so k == 0 with c == 0 is the bottom left pixel. A row of
      // 4 pixels takes 12 bytes, a multiple of four, and so needs no padding.
      const char v = (k == 0 && c == 0) ? '\0' : '\xff';
      data.append(3, v);
    }
  }
  std::string s = "BM";
  // 54 is the 14-byte file header plus the 40-byte info header; with 24 bytes of pixels the file
  // size is 78.
  put32(s, 54 + static_cast<unsigned>(data.size()));
  put32(s, 0);
  put32(s, 54);
  // The info header opens with its own length, then width and height; a positive height means rows
  // stored from the bottom up.
  put32(s, 40);
  put32(s, 4);
  put32(s, 2);
  put16(s, 1);
  put16(s, 24);
  put32(s, 0);
  put32(s, static_cast<unsigned>(data.size()));
  put32(s, 0);
  put32(s, 0);
  put32(s, 0);
  put32(s, 0);
  return s + data;
}

// Plays the component's part: each test gets a fresh directory tree with one small map, a pair of
// UDP ports and a socket that both sends to the viewer and receives its replies. The socket is
// bound before a viewer starts, so a reply waits in its queue until the test reads it. A pid of -1
// means that there is no child left to end.
class MapViewerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::filesystem::path(::testing::TempDir()) / ("map_viewer_" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "work");
    std::filesystem::create_directories(root / "maps" / "park" / "set");
    const auto folder = root / "maps" / "park" / "set";
    // The sizes here act as those of one pixel: an ordered region of 200 x 200 covers two of the
    // four columns and both rows.
    std::ofstream(folder / "hazard0000r.ini") << "explanation:small\norigin_x:0\norigin_y:0\nsize_x:100\nsize_y:100\n";
    std::ofstream(folder / "hazard0000r.cat") << "1:safety\n2:hazard\n";
    // White and black are the only colours in smallBitmap's pixels.
    std::ofstream(folder / "hazard0000r.col") << "1:255:255:255\n2:0:0:0\n";
    std::ofstream(folder / "hazard0000r.bmp", std::ios::binary) << smallBitmap();

    std::tie(listen_port, reply_port) = test_support::freeUdpPorts();
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(reply_port);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  void TearDown() override {
    // The check matters: kill with a pid of -1 would signal every process the user may signal.
    if (pid > 0) {
      kill(pid, SIGKILL);
      // Waiting makes sure the viewer writes nothing more into root before it is removed.
      waitpid(pid, nullptr, 0);
    }
    close(fd);
    std::filesystem::remove_all(root);
  }

  // Starts the viewer under the name `name`, in root/work unless `dir` is
  // given.
  void start(const std::string& name, std::vector<std::string> args, const std::filesystem::path& dir = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string work = (dir.empty() ? root / "work" : dir).string();
    // Changes the directory of the child only; the viewer writes its log and picture into its
    // working directory.
    posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
    // This becomes argv[0], from which the viewer takes the name of its files, whatever the
    // program's own path is.
    args.insert(args.begin(), name);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so the name has to be inserted before this loop
    // and args must not change until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid, MAP_VIEWER, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  // Started with the test's map directory, as a deployment that keeps its
  // maps elsewhere would start it.
  void startAsRegionAtlas() {
    start("regionatlas", {"--map-dir", (root / "maps").string(), "127.0.0.1", std::to_string(reply_port),
                          std::to_string(listen_port)});
    // A datagram sent before the viewer has bound its port would be lost. The viewer logs this
    // line after binding, so sending is possible once it appears.
    ASSERT_TRUE(eventually("the viewer to listen", [&] { return log().find("listening on") != std::string::npos; }))
        << log();
  }
  std::string log(const std::filesystem::path& dir = {}) {
    return readFile(
        ((dir.empty() ? root / "work" : dir) / ("regionatlas-" + std::to_string(listen_port) + ".log")).string());
  }
  std::string png(const std::filesystem::path& dir = {}) {
    return ((dir.empty() ? root / "work" : dir) / ("regionatlas-" + std::to_string(listen_port) + ".png")).string();
  }
  // A copy of the small map in another directory, outside root/maps.
  std::filesystem::path copyOfMaps(const std::filesystem::path& to) {
    // Copying onto an existing directory puts the contents of root/maps straight into it, giving
    // to/park/set.
    std::filesystem::create_directories(to);
    std::filesystem::copy(root / "maps", to, std::filesystem::copy_options::recursive);
    return to;
  }

  void send(const std::string& text) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(listen_port);
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  std::string reply(int timeout_ms = 10000) {
    pollfd p{fd, POLLIN, 0};
    // A timeout gives a text that differs from both of the viewer's replies, so a comparison fails
    // with a readable message.
    if (poll(&p, 1, timeout_ms) <= 0) return "<none>";
    char buf[512];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    return std::string(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  }
  // The exit status once the viewer has ended, or -1 after the deadline.
  int exitStatus(double timeout_s = 10.0) {
    int status = 0;
    // WNOHANG returns at once while the child still runs, so a hanging viewer leads to -1 and not
    // to a blocked test.
    if (!eventually(
            "the viewer to end", [&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout_s))
      return -1;
    // The child has been reaped and its number may be reused, so TearDown must not signal it.
    pid = -1;
    // A death by signal becomes 128 plus its number, as in shells: SIGTERM, 15, gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::filesystem::path root;
  std::uint16_t listen_port = 0;
  std::uint16_t reply_port = 0;
  int fd = -1;
  pid_t pid = -1;
};

}  // namespace

TEST_F(MapViewerProcess, shows_the_ordered_raster_map_with_the_region_outlined_and_answers) {
  startAsRegionAtlas();
  const std::string maps = (root / "maps").string() + "/";
  // Region: the left half of the 4 x 2 map.
  send(maps + ",12.500,1,0,park,set,hazard,0,0,200,200");
  // The viewer replies after writing its log lines and the picture, so both can be read from here
  // on without polling.
  EXPECT_EQ(reply(), "order shown");
  EXPECT_NE(log().find("order: park/set/hazard mode 0 trigger 1"), std::string::npos) << log();
  const cv::Mat picture = cv::imread(png());
  ASSERT_FALSE(picture.empty()) << log();
  // The longer edge of 4 pixels gives the largest factor, 32, so the picture is 128 x 64.
  const int scale = picture.cols / 4;
  EXPECT_EQ(picture.rows, 2 * scale);
  // The black bottom left pixel and the outline's red edge around it.
  EXPECT_EQ(picture.at<cv::Vec3b>(2 * scale - 1 - scale / 2, scale / 2), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(picture.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 255));
  // The centre of column 3, x 112, is well clear of the outline, whose right edge runs along x 63.
  EXPECT_EQ(picture.at<cv::Vec3b>(scale / 2, 3 * scale + scale / 2), cv::Vec3b(255, 255, 255)) << "outside the region";

  send("quit");
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_NE(log().find("quit"), std::string::npos);
}

TEST_F(MapViewerProcess, shows_a_mesh_with_start_goal_and_route_marks_once_every_row_is_in) {
  startAsRegionAtlas();
  // 4000 / 1000 gives 4 columns and 3000 / 1000 gives 3 rows; 13 is those 12 cells plus one.
  send("7,9,0,park,set,hazard,0,0,4000,3000,explained,0,0,4000,3000,1000,1000,13");
  send("3441");
  send("1224");
  // When all is well this waits its full time, hence the short limit.
  EXPECT_EQ(reply(300), "<none>") << "no answer before the last row";
  send("1113");
  EXPECT_EQ(reply(), "mesh shown");
  const cv::Mat picture = cv::imread(png());
  ASSERT_FALSE(picture.empty()) << log();
  // The cells from the top-left corner; axes and legend right and below.
  const int scale = mapviewer::meshCellSide(4, 3);
  ASSERT_EQ(scale, 32);
  ASSERT_GT(picture.cols, 4 * scale);
  ASSERT_GT(picture.rows, 3 * scale);
  // Two pixels below the mesh and 50 to the right of it, beyond the short y labels that start 8
  // pixels from its edge.
  EXPECT_EQ(picture.at<cv::Vec3b>(3 * scale + 2, 4 * scale + 50), cv::Vec3b(255, 255, 255)) << "beside the mesh";
  auto cell = [&](int row, int column) {
    // The middle of the cell's block, away from its neighbours.
    return picture.at<cv::Vec3b>(row * scale + scale / 2, column * scale + scale / 2);
  };
  EXPECT_EQ(cell(0, 0), mapviewer::meshColour(3)) << "start";
  EXPECT_EQ(cell(0, 1), mapviewer::meshColour(4)) << "route";
  EXPECT_EQ(cell(1, 1), mapviewer::meshColour(2)) << "hazard";
  EXPECT_EQ(cell(2, 0), mapviewer::meshColour(1)) << "safe";
  EXPECT_EQ(cell(2, 3), mapviewer::meshColour(3)) << "goal";
  send("quit");
  EXPECT_EQ(exitStatus(), 0);
}

TEST_F(MapViewerProcess, refuses_names_that_leave_the_map_directory_and_still_answers) {
  startAsRegionAtlas();
  const std::string maps = (root / "maps" / "park").string() + "/";
  // The directory itself is allowed. Simply joined, the names would lead through park/.. back to
  // the existing small map, so the refusal is due to the names and not to a missing file.
  send(maps + ",1.0,1,0,..,park,set/hazard,0,0,200,200");
  EXPECT_EQ(reply(), "order shown");
  EXPECT_NE(log().find("map not shown: file open error!!"), std::string::npos) << log();
  EXPECT_FALSE(std::filesystem::exists(png()));
  send("quit");
  EXPECT_EQ(exitStatus(), 0);
}

// Any process that reaches the viewer's port can send an order line, and
// the line names the directory: only maps under the directory the viewer
// was started with are read, links resolved.
TEST_F(MapViewerProcess, reads_maps_only_under_the_map_directory_it_was_started_with) {
  // A complete copy, so a refusal below cannot come from a map that does not exist.
  const auto other = copyOfMaps(root / "other");
  std::filesystem::create_directory_symlink(other, root / "maps" / "link");
  startAsRegionAtlas();
  // Four ways out: a plain path elsewhere, one through "..", one through a link that lies inside
  // the map directory, and the root, which contains it.
  for (const std::string& dir : {other.string() + "/", (root / "maps").string() + "/../other/",
                                 (root / "maps" / "link").string() + "/", std::string("/")}) {
    send(dir + ",12.500,1,0,park,set,hazard,0,0,200,200");
    EXPECT_EQ(reply(), "order shown") << dir;
    // The viewer logs the order's directory as it was sent but its own with links resolved, hence
    // canonical.
    EXPECT_NE(log().find("map not shown: map directory " + dir + " is not under the viewer's map directory " +
                         std::filesystem::canonical(root / "maps").string()),
              std::string::npos)
        << log();
    EXPECT_FALSE(std::filesystem::exists(png())) << dir;
  }
  // The same viewer still shows the map from the permitted directory, so the earlier refusals did
  // not stop it.
  send((root / "maps").string() + "/,12.500,1,0,park,set,hazard,0,0,200,200");
  EXPECT_EQ(reply(), "order shown");
  EXPECT_TRUE(std::filesystem::exists(png())) << log();
  send("quit");
  EXPECT_EQ(exitStatus(), 0);
}

// Started as the components start it, with three arguments: its map
// directory is the region atlas's default one from its working directory.
TEST_F(MapViewerProcess, reads_under_the_region_atlas_default_map_directory_without_the_option) {
  copyOfMaps(root / "etc" / "data" / "mapdata" / "robot");
  // Two levels below root, so that "../../etc" from here is root/etc, where the copy lies.
  const auto work = root / "run" / "work";
  std::filesystem::create_directories(work);
  start("regionatlas", {"127.0.0.1", std::to_string(reply_port), std::to_string(listen_port)}, work);
  ASSERT_TRUE(eventually("the viewer to listen", [&] { return log(work).find("listening on") != std::string::npos; }))
      << log(work);
  EXPECT_NE(log(work).find("reading maps under " +
                           std::filesystem::canonical(root / "etc" / "data" / "mapdata" / "robot").string()),
            std::string::npos)
      << log(work);
  send("../../etc/data/mapdata/robot/,12.500,1,0,park,set,hazard,0,0,200,200");
  EXPECT_EQ(reply(), "order shown");
  EXPECT_TRUE(std::filesystem::exists(png(work))) << log(work);
  send((root / "maps").string() + "/,12.500,1,0,park,set,hazard,0,0,200,200");
  EXPECT_EQ(reply(), "order shown");
  EXPECT_NE(log(work).find("map not shown: map directory " + (root / "maps").string() + "/ is not under"),
            std::string::npos)
      << log(work);
  send("quit");
  EXPECT_EQ(exitStatus(), 0);
}

TEST_F(MapViewerProcess, logs_what_it_does_not_understand_and_goes_on) {
  startAsRegionAtlas();
  // Two fields are too few for either parser, which need at least 11 and 18.
  send("hello,world");
  send(std::string("\x01\x02", 2));
  send("d/,1.0,1,2,l,s,t,0,0,1,1");  // mode 2: no map to show
  // The two texts before the order get no reply, so this is the first one to arrive. By then all
  // three datagrams have been handled in turn, and the log can be read directly.
  EXPECT_EQ(reply(), "order shown");
  EXPECT_NE(log().find("not understood"), std::string::npos);
  send("quit");
  EXPECT_EQ(exitStatus(), 0);
}

TEST_F(MapViewerProcess, wrong_arguments_end_it_with_status_2) {
  // The address must be numeric, as inet_pton looks up no names.
  start("regionatlas", {"localhost", "1", "2"});
  EXPECT_EQ(exitStatus(), 2);
  start("regionatlas", {"127.0.0.1", "10003"});
  EXPECT_EQ(exitStatus(), 2);
  // An empty directory is refused even though the other three arguments are in order.
  start("regionatlas", {"--map-dir", "", "127.0.0.1", "1", "2"});
  EXPECT_EQ(exitStatus(), 2);
  // The option takes the address as its directory, which leaves two arguments where three are
  // needed.
  start("regionatlas", {"--map-dir", "127.0.0.1", "1", "2"});
  EXPECT_EQ(exitStatus(), 2);
}
