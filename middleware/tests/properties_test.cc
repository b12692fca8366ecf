/*
 * Exercises quarn::Properties, a string-to-string table that keeps its keys in the order they were
 * first set. Tables are filled from a flat key/value array, by setters, from configuration text or
 * from a file, then checked through propertyNames() for order and getProperty() for content. The
 * text tests go through parseText(), while the file tests write into a TempDir and call load().
 * Failures are checked by their exact ParseError message, so a change of wording or line counting
 * shows up here.
 */
#include "quarn/Properties.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// clang-format off
const char* const odometry_spec[] = {
    "implementation_id", "Odometry",
    "type_name", "Odometry",
    "conf.default.leftWheelID", "0",
    "conf.default.rightWheelID", "1",
    "conf.fast.leftWheelID", "2",
    "exec_cxt.periodic.rate", "100.0",
    ""};
// clang-format on

quarn::Properties parseText(const std::string& text, const std::string& source = "test.conf") {
  std::istringstream in(text);
  // The source name is what a ParseError message starts with, as in "manager.conf:4: ...", so
  // tests that compare messages pass their own.
  return quarn::Properties::parse(in, source);
}

// A scratch directory of this test run, removed at the end.
class TempDir {
 public:
  TempDir() {
    // mkdtemp() overwrites the X's in place, so this has to be a writable array and not a pointer
    // to a literal.
    char name[] = "/tmp/properties_test.XXXXXX";
    if (mkdtemp(name) != nullptr) {
      path_ = name;
    }
  }
  ~TempDir() {
    // The path stays empty when mkdtemp() failed. Then there is nothing to remove, and tests
    // assert a non-empty path before using it.
    if (!path_.empty()) {
      // The error_code overload reports a failed removal here instead of throwing out of the
      // destructor.
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

TEST(Properties, reads_a_profile_array_in_order) {
  const quarn::Properties p(odometry_spec);
  // Twelve strings stand before the empty terminator, which makes six pairs.
  EXPECT_EQ(p.size(), 6u);
  EXPECT_EQ(p.propertyNames(), (Names{"implementation_id", "type_name", "conf.default.leftWheelID",
                                      "conf.default.rightWheelID", "conf.fast.leftWheelID", "exec_cxt.periodic.rate"}));
  EXPECT_EQ(p.getProperty("type_name"), "Odometry");
  EXPECT_EQ(p.getProperty("exec_cxt.periodic.rate"), "100.0");
}

TEST(Properties, profile_array_ends_at_empty_or_null_key_or_value) {
  // Keys sit at even positions. The empty string at index 2 is a key and ends the array, so "b" is
  // not reached.
  const char* const empty_key[] = {"a", "1", "", "b", "2", nullptr};
  const char* const null_key[] = {"a", "1", nullptr, "b", "2"};
  // A null value ends the array too and takes its key with it: "b" is not stored and "c" is not
  // reached.
  const char* const null_value[] = {"a", "1", "b", nullptr, "c", "3"};
  const char* const only_end[] = {""};
  // An empty value is ordinary data. Only at a key position, here index 4, does the empty string
  // end the array.
  const char* const empty_value[] = {"a", "", "b", "2", ""};
  EXPECT_EQ(quarn::Properties(empty_key).propertyNames(), Names{"a"});
  EXPECT_EQ(quarn::Properties(null_key).propertyNames(), Names{"a"});
  EXPECT_EQ(quarn::Properties(null_value).propertyNames(), Names{"a"});
  EXPECT_EQ(quarn::Properties(only_end).size(), 0u);
  EXPECT_EQ(quarn::Properties(nullptr).size(), 0u);
  const quarn::Properties with_empty(empty_value);
  EXPECT_EQ(with_empty.propertyNames(), (Names{"a", "b"}));
  EXPECT_TRUE(with_empty.hasKey("a"));
  // The default is for absent keys only; a key stored with an empty value returns that empty
  // value.
  EXPECT_EQ(with_empty.getProperty("a", "def"), "");
}

TEST(Properties, get_set_and_defaults) {
  quarn::Properties p;
  EXPECT_EQ(p.getProperty("missing"), "");
  EXPECT_EQ(p.getProperty("missing", "fallback"), "fallback");
  // Asking for a missing key, with or without a default, must not create it, unlike operator[]
  // below.
  EXPECT_FALSE(p.hasKey("missing"));

  p.setProperty("b", "1");
  p.setProperty("a", "2");
  p.setProperty("b", "3");  // overwrite keeps its place
  EXPECT_EQ(p.propertyNames(), (Names{"b", "a"}));
  EXPECT_EQ(p.getProperty("b"), "3");
  EXPECT_EQ(p.getProperty("b", "x"), "3");

  p["c"] = "4";
  // operator[] gives a reference to the stored string, so this appends text: "2" becomes "20".
  p["a"] += "0";
  EXPECT_EQ(p.propertyNames(), (Names{"b", "a", "c"}));
  EXPECT_EQ(p.getProperty("a"), "20");
  EXPECT_EQ(p.getProperty("c"), "4");
  // operator[] on a missing key creates it empty.
  EXPECT_EQ(p["d"], "");
  EXPECT_TRUE(p.hasKey("d"));
  EXPECT_EQ(p.size(), 4u);
}

TEST(Properties, remove_keeps_the_rest_reachable_and_ordered) {
  quarn::Properties p;
  for (const char* key : {"k0", "k1", "k2", "k3", "k4"}) {
    p.setProperty(key, std::string("v") + key);
  }
  // One removal from the middle and one of the last key cover both positions. The result tells
  // whether the key was there, so a repeated removal returns false.
  EXPECT_TRUE(p.removeProperty("k1"));
  EXPECT_FALSE(p.removeProperty("k1"));
  EXPECT_FALSE(p.removeProperty("nothing"));
  EXPECT_TRUE(p.removeProperty("k4"));
  EXPECT_EQ(p.propertyNames(), (Names{"k0", "k2", "k3"}));
  for (const char* key : {"k0", "k2", "k3"}) {
    // Each value contains its own key, so a lookup that landed on a neighbour after the removals
    // would be noticed.
    EXPECT_EQ(p.getProperty(key), std::string("v") + key);
  }
  // A key set after removals lands at the end and is found; a removed one
  // comes back at the end.
  p.setProperty("k1", "again");
  p.setProperty("k3", "changed");
  EXPECT_EQ(p.propertyNames(), (Names{"k0", "k2", "k3", "k1"}));
  EXPECT_EQ(p.getProperty("k1"), "again");
  EXPECT_EQ(p.getProperty("k3"), "changed");
  EXPECT_EQ(p.size(), 4u);
}

TEST(Properties, get_node_strips_the_prefix_at_a_dot) {
  quarn::Properties p(odometry_spec);
  p.setProperty("conf.defaultX.gain", "9");  // not under "conf.default"
  p.setProperty("conf.default", "itself");   // the prefix itself is no entry of the node

  const quarn::Properties def = p.getNode("conf.default");
  EXPECT_EQ(def.propertyNames(), (Names{"leftWheelID", "rightWheelID"}));
  EXPECT_EQ(def.getProperty("leftWheelID"), "0");
  EXPECT_EQ(def.getProperty("rightWheelID"), "1");

  // With the shorter prefix both keys set above belong to the node, and the entries keep their
  // order from the full table.
  EXPECT_EQ(p.getNode("conf").propertyNames(),
            (Names{"default.leftWheelID", "default.rightWheelID", "fast.leftWheelID", "defaultX.gain", "default"}));
  // Taking nodes step by step reaches the same entry as the full key conf.fast.leftWheelID.
  EXPECT_EQ(p.getNode("conf").getNode("fast").getProperty("leftWheelID"), "2");
  EXPECT_EQ(p.getNode("nothing").size(), 0u);
  // An empty prefix selects the whole table.
  EXPECT_EQ(p.getNode("").size(), p.size());
}

TEST(Properties, merge_lets_the_other_side_win) {
  quarn::Properties base;
  base.setProperty("a", "1");
  base.setProperty("b", "2");
  quarn::Properties over;
  over.setProperty("c", "3");
  // "a" comes second here but first in base: merging replaces the value and leaves base's order
  // alone, and only the new key "c" is appended.
  over.setProperty("a", "10");
  base.merge(over);
  EXPECT_EQ(base.propertyNames(), (Names{"a", "b", "c"}));
  EXPECT_EQ(base.getProperty("a"), "10");
  EXPECT_EQ(base.getProperty("b"), "2");
  EXPECT_EQ(base.getProperty("c"), "3");
  EXPECT_EQ(over.size(), 2u);

  // Merging a table into itself reads and writes the same entries, and must neither add nor lose
  // any.
  base.merge(base);
  EXPECT_EQ(base.size(), 3u);
}

TEST(Properties, parses_configuration_text) {
  // The first ':' or '=' splits a line and later ones belong to the value, so "expr = a=b:c" gives
  // "a=b:c". A trailing backslash joins the next line without its leading blanks, while blanks
  // before the backslash stay: hence "Motor.so, Odometry.so,Navigator.so". The repeated
  // corba.endpoint keeps its first place and takes the last value.
  const quarn::Properties p = parseText(
      "# manager configuration\n"
      "\n"
      "   \t\n"
      "  # indented comment\n"
      "corba.endpoint: giop:tcp::2809\n"
      "naming.formats = %n.rtc\n"
      "  exec_cxt.periodic.rate :  100  \n"
      "logger.file_name=\n"
      "windows.line: crlf\r\n"
      "empty.value:\n"
      "expr = a=b:c\n"
      "manager.modules.preload: Motor.so, \\\n"
      "    Odometry.so,\\\n"
      "\tNavigator.so\n"
      "corba.endpoint: giop:tcp::2810\n"
      "last.line: no line feed");
  EXPECT_EQ(p.propertyNames(), (Names{"corba.endpoint", "naming.formats", "exec_cxt.periodic.rate", "logger.file_name",
                                      "windows.line", "empty.value", "expr", "manager.modules.preload", "last.line"}));
  EXPECT_EQ(p.getProperty("corba.endpoint"), "giop:tcp::2810");
  EXPECT_EQ(p.getProperty("naming.formats"), "%n.rtc");
  EXPECT_EQ(p.getProperty("exec_cxt.periodic.rate"), "100");
  // The default "unset" would show up if a key with nothing after its separator were dropped
  // instead of stored empty.
  EXPECT_EQ(p.getProperty("logger.file_name", "unset"), "");
  EXPECT_EQ(p.getProperty("windows.line"), "crlf");
  EXPECT_EQ(p.getProperty("expr"), "a=b:c");
  EXPECT_EQ(p.getProperty("manager.modules.preload"), "Motor.so, Odometry.so,Navigator.so");
  EXPECT_EQ(p.getProperty("last.line"), "no line feed");
}

TEST(Properties, parse_errors_name_source_and_line) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"a: 1\n\n# c\nno separator here\nb: 2\n", "manager.conf:4: expected 'key: value'"},
      {"just words", "manager.conf:1: expected 'key: value'"},
      {": value without key\n", "manager.conf:1: expected 'key: value'"},
      {"  = 5\n", "manager.conf:1: expected 'key: value'"},
      // The error names the line where a continued entry starts.
      {"a: 1\nkey \\\n  still no separator\n", "manager.conf:2: expected 'key: value'"},
      // Lines consumed by a continuation still count.
      {"a: one \\\n two\nbad\n", "manager.conf:3: expected 'key: value'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parseText(c.text, "manager.conf");
      // Reached only if parsing succeeded; without it, a case that throws nothing would pass
      // unnoticed.
      ADD_FAILURE() << "no ParseError";
    } catch (const quarn::ParseError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // ParseError is a std::runtime_error.
  EXPECT_THROW(parseText("x"), std::runtime_error);
}

TEST(Properties, to_string_reads_back) {
  quarn::Properties p(odometry_spec);
  p.setProperty("empty", "");
  p.setProperty("endpoint", "giop:tcp::2809");
  const std::string text = p.toString();
  const std::string head = "implementation_id: Odometry\ntype_name: Odometry\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // The expected tail is 26 characters long. Its leading line feed proves that the last entry
  // starts a line of its own.
  EXPECT_EQ(text.substr(text.size() - 26), "\nendpoint: giop:tcp::2809\n");
  const quarn::Properties back = parseText(text);
  EXPECT_EQ(back.propertyNames(), p.propertyNames());
  for (const auto& key : p.propertyNames()) {
    // The "<absent>" default keeps a lost key apart from the one stored with an empty value.
    EXPECT_EQ(back.getProperty(key, "<absent>"), p.getProperty(key)) << key;
  }
  EXPECT_EQ(quarn::Properties().toString(), "");
}

TEST(Properties, loads_a_file) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.path() + "/rtc.conf";
  {
    // The inner scope closes the stream, so the text is flushed to disk before load() reads it.
    std::ofstream out(path);
    out << "# components\nconf.default.gain_P: 0.5\nconf.default.gain_I = 0.01\nbroken line\n";
  }
  try {
    quarn::Properties::load(path);
    ADD_FAILURE() << "no ParseError";
  } catch (const quarn::ParseError& e) {
    EXPECT_EQ(std::string(e.what()), path + ":4: expected 'key: value'");
  }

  {
    // Opening the same path again truncates it, so the broken line is gone for the second load.
    std::ofstream out(path);
    out << "conf.default.gain_P: 0.5\nconf.default.gain_I = 0.01\n";
  }
  const quarn::Properties p = quarn::Properties::load(path);
  EXPECT_EQ(p.getNode("conf.default").propertyNames(), (Names{"gain_P", "gain_I"}));
  EXPECT_EQ(p.getProperty("conf.default.gain_I"), "0.01");
}

TEST(Properties, load_failures_name_the_path_and_reason) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // `what` is the wording for the kind of file that load() puts into its message. The reason is
  // built with strerror() because its text depends on the platform.
  const struct {
    std::string path;
    std::string what;
    std::string message;
  } cases[] = {
      {dir.path() + "/x.conf", "manager configuration",
       "cannot open manager configuration '" + dir.path() + "/x.conf': " + std::strerror(ENOENT)},
      {dir.path() + "/none/x.conf", "configuration",
       "cannot open configuration '" + dir.path() + "/none/x.conf': " + std::strerror(ENOENT)},
      // A directory opens but cannot be read.
      {dir.path(), "configuration", "cannot read configuration '" + dir.path() + "': " + std::strerror(EISDIR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      // Failures to open or read arrive as ParseError as well, so a caller needs one handler for
      // these and for bad syntax.
      quarn::Properties::load(c.path, c.what);
      ADD_FAILURE() << "no ParseError";
    } catch (const quarn::ParseError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}
