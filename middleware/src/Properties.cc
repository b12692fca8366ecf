/*
 * Stores string properties as a list of entries in insertion order, with an index from each key to
 * its position in that list. Lookups go through the index; listing, merging, taking a node and
 * writing out follow the list. Insertions all end in operator[], which keeps the two in step, and
 * removal renumbers the index. Text is read by load(), which hands the file's content to parse().
 */
#include "quarn/Properties.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "quarn/stringutil.h"

namespace quarn {

Properties::Properties(const char* const profile[]) {
  if (profile == nullptr) {
    return;
  }
  // The array is flat: key, value, key, value. A null or empty key ends it, and a last key without
  // a value is dropped: {"a", "1", "b", nullptr} sets only a.
  for (std::size_t i = 0; profile[i] != nullptr && profile[i][0] != '\0' && profile[i + 1] != nullptr; i += 2) {
    setProperty(profile[i], profile[i + 1]);
  }
}

const std::string& Properties::getProperty(const std::string& key) const {
  // Static, so that the reference returned for a missing key stays valid. A missing key and an
  // empty value look the same here; hasKey() tells them apart.
  static const std::string empty;
  const auto it = index_.find(key);
  return it == index_.end() ? empty : entries_[it->second].second;
}

std::string Properties::getProperty(const std::string& key, const std::string& def) const {
  const auto it = index_.find(key);
  return it == index_.end() ? def : entries_[it->second].second;
}

void Properties::setProperty(const std::string& key, const std::string& value) { (*this)[key] = value; }

bool Properties::hasKey(const std::string& key) const { return index_.count(key) != 0; }

bool Properties::removeProperty(const std::string& key) {
  const auto it = index_.find(key);
  if (it == index_.end()) {
    return false;
  }
  const std::size_t pos = it->second;
  index_.erase(it);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
  // The entries behind the removed one moved down by one. With a, b, c and b removed, c goes from
  // position 2 to 1, and its index must follow.
  for (std::size_t i = pos; i < entries_.size(); ++i) {
    index_[entries_[i].first] = i;
  }
  return true;
}

std::vector<std::string> Properties::propertyNames() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& entry : entries_) {
    names.push_back(entry.first);
  }
  return names;
}

Properties Properties::getNode(const std::string& prefix) const {
  if (prefix.empty()) {
    return *this;
  }
  const std::string head = prefix + ".";
  Properties node;
  for (const auto& entry : entries_) {
    // The dot in head keeps "ab.c" out of node "a", and the size test drops a bare "a.", which
    // would leave an empty key. "a.b.c" becomes "b.c".
    if (entry.first.size() > head.size() && entry.first.compare(0, head.size(), head) == 0) {
      node.setProperty(entry.first.substr(head.size()), entry.second);
    }
  }
  return node;
}

void Properties::merge(const Properties& other) {
  if (&other == this) {
    return;
  }
  for (const auto& entry : other.entries_) {
    setProperty(entry.first, entry.second);
  }
}

// Adds an empty value for a missing key, so even a read through it inserts. The reference points
// into entries_ and must not be kept across an insertion or removal.
std::string& Properties::operator[](const std::string& key) {
  const auto it = index_.find(key);
  if (it != index_.end()) {
    return entries_[it->second].second;
  }
  entries_.emplace_back(key, std::string());
  index_.emplace(key, entries_.size() - 1);
  return entries_.back().second;
}

Properties Properties::parse(std::istream& in, const std::string& source_name) {
  Properties props;
  std::string line;
  std::size_t line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    // Errors name the line where the entry starts, though continued lines advance line_no further.
    const std::size_t entry_line = line_no;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    std::string text = trim(line);
    // Tested before lines are joined, so a comment ending in a backslash does not swallow the next
    // line. Inside a continued entry a leading '#' is ordinary text.
    if (text.empty() || text[0] == '#') {
      continue;
    }
    // Join continued lines: drop the backslash, take the next line without
    // its leading white space.
    while (!text.empty() && text.back() == '\\') {
      text.pop_back();
      std::string next;
      if (!std::getline(in, next)) {
        break;
      }
      ++line_no;
      if (!next.empty() && next.back() == '\r') {
        next.pop_back();
      }
      const std::size_t first = next.find_first_not_of(" \t\f\v");
      text += first == std::string::npos ? std::string() : next.substr(first);
      text = trim(text);
    }
    // The first separator of either kind splits the entry, and later ones belong to the value:
    // "url=host:80" gives key "url" and value "host:80".
    const std::size_t sep = text.find_first_of(":=");
    const std::string key = sep == std::string::npos ? std::string() : trim(text.substr(0, sep));
    if (key.empty()) {
      throw ParseError(source_name + ":" + std::to_string(entry_line) + ": expected 'key: value'");
    }
    // A repeated key takes the later value but keeps its first position.
    props.setProperty(key, trim(text.substr(sep + 1)));
  }
  return props;
}

Properties Properties::load(const std::string& path, const std::string& what) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    const int err = errno;
    throw ParseError("cannot open " + what + " '" + path + "': " + std::strerror(err));
  }
  std::string content;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    content.append(buffer, got);
  }
  // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
  // errno is saved next, before fclose can change it.
  const bool failed = std::ferror(file) != 0;
  const int err = errno;
  std::fclose(file);
  if (failed) {
    throw ParseError("cannot read " + what + " '" + path + "': " + std::strerror(err));
  }
  std::istringstream in(content);
  return parse(in, path);
}

std::string Properties::toString() const {
  std::string out;
  for (const auto& entry : entries_) {
    out += entry.first;
    out += ": ";
    out += entry.second;
    out += '\n';
  }
  return out;
}

}  // namespace quarn
