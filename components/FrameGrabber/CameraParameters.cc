#include "CameraParameters.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace frame_grabber {

namespace {

// The channels that a matrix's "dt" names: its leading count ("3d"), else
// 1. The reader refuses any "dt" it cannot take before it allocates.
long long channelsOf(const cv::FileNode& dt) {
  const std::string text = dt.isString() ? dt.string() : std::string();
  long long channels = 0;
  for (std::size_t i = 0; i < text.size() && channels < 10000; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) break;
    channels = channels * 10 + (text[i] - '0');
  }
  return channels > 0 ? channels : 1;
}

// Why the matrix at `node` must not go to the reader, or empty. The reader
// allocates what "rows" and "cols" (or "sizes") say before it counts the
// numbers in "data": a few bytes of file could ask for gigabytes.
std::string sizeProblem(const cv::FileNode& node, const char* key) {
  std::vector<long long> sizes;
  const cv::FileNode nd = node["sizes"];
  if (!nd.empty()) {
    for (const cv::FileNode& size : nd) sizes.push_back(size.isInt() ? static_cast<int>(size) : -1);
  } else {
    for (const char* name : {"rows", "cols"}) {
      const cv::FileNode size = node[name];
      sizes.push_back(size.isInt() ? static_cast<int>(size) : -1);
    }
  }
  const long long channels = channelsOf(node["dt"]);
  const long long numbers = static_cast<long long>(node["data"].size());
  const std::string not_whole = "the size of the matrix \"" + std::string(key) + "\" is not whole numbers from 0";
  if (sizes.empty()) return not_whole;
  std::string shape;
  long long wanted = channels;
  for (const long long size : sizes) {
    if (size < 0) return not_whole;
    shape += (shape.empty() ? "" : " x ") + std::to_string(size);
    // Once past the numbers there are, the product only has to stay past
    // them (unless a size is 0): it never overflows.
    wanted = size == 0 ? 0 : wanted > numbers ? wanted : wanted * size;
  }
  if (wanted == numbers) return std::string();
  return "the matrix \"" + std::string(key) + "\" is " + shape + " with " + std::to_string(channels) +
         (channels == 1 ? " channel" : " channels") + ", but its data holds " + std::to_string(numbers) + " numbers";
}

// A matrix under `key`, or empty when the node is missing or holds no
// matrix (a number, a text, an empty map). A matrix whose size its numbers
// do not fill is not read: `problem` says why.
cv::Mat matrixAt(const cv::FileStorage& storage, const char* key, std::string* problem) {
  const cv::FileNode node = storage[key];
  if (node.empty() || !node.isMap()) return cv::Mat();
  *problem = sizeProblem(node, key);
  if (!problem->empty()) return cv::Mat();
  cv::Mat matrix;
  node >> matrix;
  return matrix;
}

// The reader's own words, without the library's source location. Its
// parse errors carry them where the function name would be, as
// "(<line>): <what>" after the name of what it read (nothing for text in
// memory), which becomes "line <line>: <what>".
std::string readerWords(const cv::Exception& e) {
  std::string words = e.code == cv::Error::StsParseError && !e.func.empty() ? e.func : e.err;
  const std::string::size_type close = words.find("): ");
  if (!words.empty() && words[0] == '(' && close != std::string::npos && close > 1 &&
      words.find_first_not_of("0123456789", 1) == close) {
    words = "line " + words.substr(1, close - 1) + ": " + words.substr(close + 3);
  }
  return words;
}

// What is wrong with a file, and the line where it is (0: the whole file).
struct Flaw {
  int line = 0;
  std::string what;
};

// Walks the text of a parameter file as the plain XML that the library's
// reader can be given safely. Stops at the first flaw.
class XmlCheck {
 public:
  explicit XmlCheck(const std::string& text) : text_(text) {}

  // Empty `what` when the text may go to the reader.
  Flaw flaw() {
    if (text_.empty()) return Flaw{0, "the file is empty"};
    if (text_.size() > kMaxCameraParameterFileBytes) {
      return Flaw{0, "more than " + std::to_string(kMaxCameraParameterFileBytes) + " bytes"};
    }
    const std::string::size_type nul = text_.find('\0');
    if (nul != std::string::npos) return Flaw{lineAt(nul), "a NUL byte"};
    while (!atEnd()) {
      if (peek() != '<') {
        advance();
        continue;
      }
      Flaw flaw = markup();
      if (!flaw.what.empty()) return flaw;
    }
    return Flaw{};
  }

 private:
  bool atEnd() const { return pos_ >= text_.size(); }
  char peek() const { return atEnd() ? '\0' : text_[pos_]; }
  bool startsWith(const char* s) const { return text_.compare(pos_, std::char_traits<char>::length(s), s) == 0; }
  void advance(std::size_t n = 1) {
    for (; n > 0 && !atEnd(); --n) {
      if (text_[pos_] == '\n') ++line_;
      ++pos_;
    }
  }
  int lineAt(std::size_t at) const {
    int line = 1;
    for (std::size_t i = 0; i < at; ++i) line += text_[i] == '\n' ? 1 : 0;
    return line;
  }

  static bool nameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
  static bool nameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

  // A name ("opencv_storage", "type_id"); empty when none starts here.
  std::string name() {
    if (!nameStart(peek())) return std::string();
    const std::size_t start = pos_;
    while (!atEnd() && nameChar(peek())) advance();
    return text_.substr(start, pos_ - start);
  }

  // Spaces, tabs and line ends between the parts of a tag; false at a
  // carriage return, which the reader cannot take there.
  bool skipSpace() {
    while (peek() == ' ' || peek() == '\t' || peek() == '\n') advance();
    return peek() != '\r';
  }

  // A tag, a declaration or a comment, from its '<'.
  Flaw markup() {
    const int start = line_;
    const Flaw ends{start, "the file ends inside the tag that starts here"};
    if (startsWith("<!--")) {
      const std::string::size_type close = text_.find("-->", pos_ + 4);
      if (close == std::string::npos) return Flaw{start, "the comment that starts here is not closed"};
      advance(close + 3 - pos_);
      return Flaw{};
    }
    advance();
    const char kind = peek() == '?' || peek() == '/' || peek() == '!' ? peek() : '\0';
    if (kind != '\0') advance();
    if (atEnd()) return ends;
    if (kind == '!') return Flaw{start, "a declaration other than a comment (<!...>), which is not read"};
    if (name().empty()) return Flaw{line_, "a tag that does not start with a name"};
    for (;;) {
      if (!skipSpace()) return Flaw{line_, "a carriage return inside a tag"};
      if (atEnd()) return ends;
      if (kind == '?' ? startsWith("?>") : kind == '\0' && startsWith("/>")) {
        advance(2);
        return Flaw{};
      }
      if (kind != '?' && peek() == '>') {
        advance();
        return Flaw{};
      }
      if (kind == '/') return Flaw{line_, "a closing tag with more than its name"};
      Flaw flaw = attribute(ends);
      if (!flaw.what.empty()) return flaw;
    }
  }

  // name="value" or name='value' inside a tag.
  Flaw attribute(const Flaw& ends) {
    const std::string key = name();
    if (key.empty()) return atEnd() ? ends : Flaw{line_, "an attribute that does not start with a name"};
    if (!skipSpace()) return Flaw{line_, "a carriage return inside a tag"};
    if (atEnd()) return ends;
    if (peek() != '=') return Flaw{line_, "an attribute without '='"};
    advance();
    if (!skipSpace()) return Flaw{line_, "a carriage return inside a tag"};
    if (atEnd()) return ends;
    const char quote = peek();
    if (quote != '"' && quote != '\'') return Flaw{line_, "an attribute value without quotes"};
    advance();
    const int line = line_;
    const std::size_t start = pos_;
    while (!atEnd() && peek() != quote) {
      if (peek() == '\r') return Flaw{line_, "a carriage return inside a tag"};
      if (peek() == '\n') return Flaw{line_, "a line end inside an attribute value"};
      advance();
    }
    if (atEnd()) return ends;
    const std::string value = text_.substr(start, pos_ - start);
    advance();
    if (key == "type_id" && value == "binary") {
      return Flaw{line, "binary (base64) data, which is not read; the matrices must be written as text"};
    }
    return Flaw{};
  }

  const std::string& text_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

// The whole file, up to one byte more than a parameter file may hold.
bool readText(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text->assign(kMaxCameraParameterFileBytes + 1, '\0');
  in.read(&(*text)[0], static_cast<std::streamsize>(text->size()));
  if (in.bad()) return false;
  text->resize(static_cast<std::size_t>(in.gcount()));
  return true;
}

}  // namespace

ParameterFileStatus readCameraParameters(const std::string& path, CameraParameters* parameters, std::string* message) {
  const std::string name = "camera parameter file '" + path + "'";
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    if (message) *message = name + " not found";
    return ParameterFileStatus::Missing;
  }
  std::string text;
  if (std::filesystem::is_directory(path, error) || !readText(path, &text)) {
    if (message) *message = name + " cannot be opened";
    return ParameterFileStatus::Unreadable;
  }
  const Flaw flaw = XmlCheck(text).flaw();
  if (!flaw.what.empty()) {
    if (message) {
      *message =
          name + " is malformed: " + (flaw.line > 0 ? "line " + std::to_string(flaw.line) + ": " : "") + flaw.what;
    }
    return ParameterFileStatus::Malformed;
  }
  // The reader gets the text that was checked, not the file again.
  CameraParameters read;
  try {
    cv::FileStorage storage;
    if (!storage.open(text, cv::FileStorage::READ | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_XML)) {
      if (message) *message = name + " is malformed: the reader took nothing from it";
      return ParameterFileStatus::Malformed;
    }
    std::string problem;
    read.intrinsic = matrixAt(storage, "intrinsic", &problem);
    if (problem.empty()) read.distortion = matrixAt(storage, "distortion", &problem);
    if (!problem.empty()) {
      if (message) *message = name + " is malformed: " + problem;
      return ParameterFileStatus::Malformed;
    }
  } catch (const cv::Exception& e) {
    if (message) *message = name + " is malformed: " + readerWords(e);
    return ParameterFileStatus::Malformed;
  }
  const bool complete = !read.intrinsic.empty() && !read.distortion.empty();
  if (!complete && message) {
    std::string missing;
    if (read.intrinsic.empty()) missing = "\"intrinsic\"";
    if (read.distortion.empty()) missing += std::string(missing.empty() ? "" : " and ") + "\"distortion\"";
    *message = name + " holds no matrix " + missing;
  }
  if (!read.intrinsic.empty()) parameters->intrinsic = read.intrinsic;
  if (!read.distortion.empty()) parameters->distortion = read.distortion;
  return complete ? ParameterFileStatus::Ok : ParameterFileStatus::Incomplete;
}

}  // namespace frame_grabber
