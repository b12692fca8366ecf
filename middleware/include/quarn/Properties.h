// Properties: a key/value store of text, with dotted keys such as
// "conf.default.gain_P" or "exec_cxt.periodic.rate". Component profiles,
// configuration sets and the manager's configuration are all held in it.
//
// Keys keep the order in which they were first set, so that listings and
// written files come out in the order they were given.
#pragma once

#include <cstddef>
#include <istream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quarn {

// A configuration text or file that cannot be read. The message names the
// source and, for a bad line, its number: "manager.conf:7: expected 'key: value'".
class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Properties {
 public:
  Properties() = default;

  // Takes key and value texts in turn from `profile`, a C array ending with an
  // empty key "" or a null pointer (a key whose value is a null pointer ends
  // it too):
  //   static const char* const profile[] = {"type_name", "Odometry",
  //                                      "conf.default.leftWheelID", "0", ""};
  // A null `profile` gives an empty set. A key given twice keeps the later value.
  explicit Properties(const char* const profile[]);

  // The value of `key`, or an empty string when there is none. The reference
  // stays valid until the set is next changed.
  const std::string& getProperty(const std::string& key) const;

  // The value of `key`, or `def` when there is none.
  std::string getProperty(const std::string& key, const std::string& def) const;

  // Sets `key` to `value`. A new key goes at the end of the order; an
  // existing one keeps its place.
  void setProperty(const std::string& key, const std::string& value);

  // True when `key` has a value (possibly empty).
  bool hasKey(const std::string& key) const;

  // Removes `key`; false when there was no such key.
  bool removeProperty(const std::string& key);

  // All keys, in the order they were first set.
  std::vector<std::string> propertyNames() const;

  // Number of keys.
  std::size_t size() const { return entries_.size(); }

  // The entries whose keys start with `prefix` and a dot, with that head
  // stripped, in order: for {"conf.default.gain": "1", "conf.mode.gain": "2"},
  // getNode("conf.default") is {"gain": "1"} and getNode("conf") is
  // {"default.gain": "1", "mode.gain": "2"}. An empty prefix gives a copy of
  // the whole set.
  Properties getNode(const std::string& prefix) const;

  // Sets every entry of `other` here, in other's order; other's values win.
  void merge(const Properties& other);

  // The value of `key`, created empty when absent, for reading and writing.
  // The reference stays valid until the next key is added or removed.
  std::string& operator[](const std::string& key);

  // Reads a configuration text, one entry per line:
  //   # a comment
  //   exec_cxt.periodic.rate: 100
  //   corba.endpoint = giop:tcp::2809
  // The first ':' or '=' on a line separates key and value, both trimmed of
  // white space; the value may be empty. Blank lines and lines whose first
  // non-blank character is '#' are skipped. A line ending with a backslash
  // continues on the next line: the backslash is dropped and the next line
  // is joined on without its leading white space. A later line for the same
  // key wins. Carriage returns at line ends are ignored.
  //
  // Throws ParseError for a line with no separator or an empty key, naming
  // `source_name` and the line where the entry starts:
  // "manager.conf:7: expected 'key: value'".
  static Properties parse(std::istream& in, const std::string& source_name);

  // Reads the configuration file at `path` as parse() does. Throws
  // ParseError when the file cannot be opened or read, naming `what` and the
  // path with the system's reason: "cannot open configuration 'x.conf': No
  // such file or directory"; a caller may name the file's role in `what`,
  // such as "manager configuration".
  static Properties load(const std::string& path, const std::string& what = "configuration");

  // One "key: value" line per entry, in order; parse() reads it back as long
  // as no key holds ':' or '=' and no value ends with a backslash or holds a
  // line feed.
  std::string toString() const;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
  // Key to position in entries_.
  std::map<std::string, std::size_t> index_;
};

}  // namespace quarn
