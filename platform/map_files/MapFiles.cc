#include "MapFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace mapfiles {

namespace {

const char kFileOpenError[] = "file open error!!";
const char kMemoryError[] = "memory securing error!!";

// A FILE that closes itself.
struct File {
  std::FILE* f = nullptr;
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (f) std::fclose(f);
  }
};

// Opens `path` for reading. Only regular files are opened, so that a FIFO
// or a device under the map directory can never block or feed the read.
bool openRegular(const std::string& path, File* file, std::string* reason) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *reason = "not a regular file";
    return false;
  }
  fcntl(fd, F_SETFL, 0);
  file->f = fdopen(fd, "rb");
  if (!file->f) {
    *reason = std::strerror(errno);
    ::close(fd);
    return false;
  }
  return true;
}

ReadResult openFailure(const std::string& path, const std::string& reason) {
  return ReadResult::failure(kFileOpenError, (path.empty() ? std::string("map file name refused") : path) +
                                                 (reason.empty() ? "" : ": " + reason));
}

// Opens a map file by its parts; on failure `result` holds the open error.
bool openMapFile(const std::string& path, File* file, ReadResult* result) {
  std::string reason;
  if (path.empty()) {
    *result = openFailure("", "");
    return false;
  }
  if (!openRegular(path, file, &reason)) {
    *result = openFailure(path, reason);
    return false;
  }
  return true;
}

bool readAll(std::FILE* f, std::string* content) {
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) content->append(buf, n);
  return !std::ferror(f);
}

// --- scanning one record, in the manner of the scanf formats of the files ---

class Scanner {
 public:
  // A line's text ends at its first NUL. Anything after that NUL but the
  // line feed would be read as nothing, silently: such a line does not
  // parse at all.
  explicit Scanner(const std::string& text) : p_(text.c_str()) {
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) {
      const std::size_t rest = nul + 1;
      text_after_nul_ = rest < text.size() && !(rest + 1 == text.size() && text[rest] == '\n');
    }
  }

  // "%ld": leading white space, an optional sign, one digit at least; a
  // value beyond the range of long does not parse.
  bool number(long* value) {
    skipSpace();
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(p_, &end, 10);
    if (end == p_ || errno == ERANGE) return false;
    p_ = end;
    *value = v;
    return true;
  }
  // "%lf": a finite floating number.
  bool real(double* value) {
    skipSpace();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(p_, &end);
    if (end == p_ || errno == ERANGE || !std::isfinite(v)) return false;
    p_ = end;
    *value = v;
    return true;
  }
  // "%s": leading white space, then a run of non-white characters.
  bool word(std::string* value, std::size_t max) {
    skipSpace();
    const char* start = p_;
    while (*p_ && !isSpace(*p_)) ++p_;
    const std::size_t n = static_cast<std::size_t>(p_ - start);
    if (n == 0 || n > max) return false;
    value->assign(start, n);
    return true;
  }
  // A literal character of the format.
  bool literal(char c) {
    if (*p_ != c) return false;
    ++p_;
    return true;
  }
  // Nothing but white space is left, and nothing follows a NUL.
  bool end() {
    skipSpace();
    return *p_ == '\0' && !text_after_nul_;
  }

 private:
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
  void skipSpace() {
    while (*p_ && isSpace(*p_)) ++p_;
  }
  const char* p_;
  bool text_after_nul_ = false;
};

bool inRange(long v, long low, long high) { return v >= low && v <= high; }

// "%ld:%s"
bool parseCategory(const std::string& line, Category* c) {
  Scanner s(line);
  long id = 0;
  if (!s.number(&id) || !inRange(id, 0, UINT32_MAX) || !s.literal(':') || !s.word(&c->name, kMaxWord) || !s.end()) {
    return false;
  }
  c->id = static_cast<std::uint32_t>(id);
  return true;
}

// "%ld:%d:%d:%d"
bool parseColour(const std::string& line, long* id, std::uint32_t* colour) {
  Scanner s(line);
  long r = 0, g = 0, b = 0;
  if (!s.number(id) || !s.literal(':') || !s.number(&r) || !s.literal(':') || !s.number(&g) || !s.literal(':') ||
      !s.number(&b) || !s.end()) {
    return false;
  }
  if (!inRange(*id, 0, UINT32_MAX) || !inRange(r, 0, 255) || !inRange(g, 0, 255) || !inRange(b, 0, 255)) return false;
  *colour =
      ((static_cast<std::uint32_t>(r) * 256) + static_cast<std::uint32_t>(g)) * 256 + static_cast<std::uint32_t>(b);
  return true;
}

// "%ld:%ld:%ld:%lf:%s"
bool parseNode(const std::string& line, NodeRecord* n) {
  Scanner s(line);
  long number = 0;
  return s.number(&number) && s.literal(':') && s.number(&n->x) && s.literal(':') && s.number(&n->y) &&
         s.literal(':') && s.real(&n->theta) && s.literal(':') && s.word(&n->explanation, kMaxWord) && s.end();
}

// "%ld:%ld:%lf"
bool parseArc(const std::string& line, ArcRecord* a) {
  Scanner s(line);
  return s.number(&a->start_id) && s.literal(':') && s.number(&a->end_id) && s.literal(':') && s.real(&a->cost) &&
         s.end();
}

// "%ld:%ld:%ld:%ld"
bool parseCircle(const std::string& line, CircleRecord* c) {
  Scanner s(line);
  long number = 0;
  return s.number(&number) && s.literal(':') && s.number(&c->x) && s.literal(':') && s.number(&c->y) &&
         s.literal(':') && s.number(&c->r) && s.end();
}

// "%ld:%ld:%ld:%lf:%ld"
bool parseLine(const std::string& line, LineRecord* l) {
  Scanner s(line);
  long number = 0;
  return s.number(&number) && s.literal(':') && s.number(&l->x) && s.literal(':') && s.number(&l->y) &&
         s.literal(':') && s.real(&l->theta) && s.literal(':') && s.number(&l->r) && s.end();
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

ReadResult formatFailure(const std::string& path, std::size_t record) {
  return ReadResult::failure("format error!! [" + baseName(path) + " line " + std::to_string(record + 1) + "]", path);
}

// Counts the records of a file (first opening).
bool countRecords(const std::string& path, std::size_t piece, std::size_t* count, ReadResult* result) {
  File file;
  if (!openMapFile(path, &file, result)) return false;
  std::string content;
  if (!readAll(file.f, &content)) {
    *result = openFailure(path, "read failed");
    return false;
  }
  *count = splitPieces(content, piece).size();
  return true;
}

// Reads the first `count` records of a file (second opening) with `parse`.
// Every counted record must parse: a record that does not would otherwise
// leave an entry of zeros behind (category 0, colour black).
template <class Record, class Parse>
bool readRecords(const std::string& path, std::size_t piece, std::size_t count, std::vector<Record>* records,
                 Parse parse, ReadResult* result) {
  File file;
  if (!openMapFile(path, &file, result)) return false;
  std::string content;
  if (!readAll(file.f, &content)) {
    *result = openFailure(path, "read failed");
    return false;
  }
  const std::vector<std::string> pieces = splitPieces(content, piece);
  for (std::size_t i = 0; i < count; ++i) {
    if (i >= pieces.size() || !parse(pieces[i], &(*records)[i])) {
      *result = formatFailure(path, i);
      return false;
    }
  }
  return true;
}

// Sizes `records` for `count` entries; false when memory is short.
template <class Record>
bool makeRoom(std::vector<Record>* records, std::size_t count) {
  try {
    records->assign(count, Record{});
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

// One header line: the key up to ':' and the value up to the line feed.
// False when the key or the value runs past its limit or the file ends
// before the colon.
bool readHeaderLine(std::FILE* f, std::string* key, std::string* value) {
  key->clear();
  value->clear();
  int c;
  while ((c = std::fgetc(f)) != EOF && c != ':') {
    if (key->size() == kMaxHeaderText) return false;
    key->push_back(static_cast<char>(c));
  }
  if (c == EOF) return false;
  while ((c = std::fgetc(f)) != EOF && c != '\n') {
    if (value->size() == kMaxHeaderText) return false;
    value->push_back(static_cast<char>(c));
  }
  return true;
}

// The header's numbers: atol's reading (leading blanks, a sign, digits up to
// the first other character, no digits giving 0), saturated to 32 bits.
std::int32_t headerNumber(const std::string& value) {
  const long v = std::strtol(value.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

ReadResult headerFailure(const char* expected, const std::string& key, const std::string& path) {
  return ReadResult::failure(std::string("headerfile:") + expected + " error = " + key, path);
}

// A pixel size of 0 or below (the crop divides by it), named with its value:
// "headerfile:size_x = 0: the pixel size must be above 0 mm"; a text that
// reads as another number shows both ("abc (read as 0)").
ReadResult pixelSizeFailure(const char* key, const std::string& text, std::int32_t value, const std::string& path) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  const std::size_t last = text.find_last_not_of(" \t\r");
  const std::string shown = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  std::string named = shown;
  if (shown != std::to_string(value)) named += " (read as " + std::to_string(value) + ")";
  return ReadResult::failure(std::string("headerfile:") + key + " = " + named + ": the pixel size must be above 0 mm",
                             path);
}

}  // namespace

bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string mapFilePath(const std::string& dir, const std::string& location, const std::string& mapset,
                        const std::string& type, const char* suffix) {
  if (!isPlainName(location) || !isPlainName(mapset) || !isPlainName(type)) return "";
  std::string path = dir + location + "/" + mapset + "/" + type + suffix;
  if (path.size() > kMaxPathLength || path.find('\0') != std::string::npos) return "";
  return path;
}

std::vector<std::string> splitPieces(const std::string& content, std::size_t piece) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = start;
    while (end < content.size() && end - start < piece) {
      if (content[end++] == '\n') break;
    }
    pieces.push_back(content.substr(start, end - start));
    start = end;
  }
  return pieces;
}

ReadResult readRaster(const std::string& dir, const std::string& location, const std::string& mapset,
                      const std::string& type, RasterMap* map) {
  RasterMap m;
  ReadResult result;

  // 1-2: header
  {
    const std::string path = mapFilePath(dir, location, mapset, type, "0000r.ini");
    File file;
    if (!openMapFile(path, &file, &result)) return result;
    static const char* const keys[] = {"explanation", "origin_x", "origin_y", "size_x", "size_y"};
    std::string values[5];
    for (int i = 0; i < 5; ++i) {
      std::string key;
      if (!readHeaderLine(file.f, &key, &values[i]) || key != keys[i]) return headerFailure(keys[i], key, path);
    }
    m.explanation = values[0];
    m.origin_x = headerNumber(values[1]);
    m.origin_y = headerNumber(values[2]);
    m.pixel_x = headerNumber(values[3]);
    m.pixel_y = headerNumber(values[4]);
    // The crop divides by the pixel size.
    if (m.pixel_x <= 0) return pixelSizeFailure("size_x", values[3], m.pixel_x, path);
    if (m.pixel_y <= 0) return pixelSizeFailure("size_y", values[4], m.pixel_y, path);
  }

  // 3-5: record counts
  const std::string cat_path = mapFilePath(dir, location, mapset, type, "0000r.cat");
  const std::string col_path = mapFilePath(dir, location, mapset, type, "0000r.col");
  std::size_t categories = 0;
  std::size_t colours = 0;
  if (!countRecords(cat_path, kRecordPiece, &categories, &result)) return result;
  if (!countRecords(col_path, kColourPiece, &colours, &result)) return result;
  if (categories != colours) return ReadResult::failure("category and color table mismatch!!");
  if (categories == 0) return ReadResult::failure("", "no categories in " + cat_path);

  // 6-8: the category table
  if (!makeRoom(&m.categories, categories)) return ReadResult::failure(kMemoryError);
  if (!readRecords(cat_path, kRecordPiece, categories, &m.categories, parseCategory, &result)) return result;
  {
    struct ColourLine {
      long id = 0;
      std::uint32_t colour = 0;
    };
    std::vector<ColourLine> lines;
    if (!makeRoom(&lines, colours)) return ReadResult::failure(kMemoryError);
    auto parse = [](const std::string& line, ColourLine* c) { return parseColour(line, &c->id, &c->colour); };
    if (!readRecords(col_path, kColourPiece, colours, &lines, parse, &result)) return result;
    for (std::size_t i = 0; i < colours; ++i) {
      if (lines[i].id != static_cast<long>(m.categories[i].id)) {
        return ReadResult::failure("", col_path + " line " + std::to_string(i + 1) + ": id " +
                                           std::to_string(lines[i].id) + " where the category file has " +
                                           std::to_string(m.categories[i].id));
      }
      m.categories[i].colour = lines[i].colour;
    }
  }

  // 9: the image
  {
    const std::string path = mapFilePath(dir, location, mapset, type, "0000r.bmp");
    File file;
    if (!openMapFile(path, &file, &result)) return result;
    m.picture.reset(getbitmap(file.f));
    if (!m.picture) return ReadResult::failure("bitmap error!!", path);
  }

  *map = std::move(m);
  return ReadResult::success();
}

ReadResult readVector(const std::string& dir, const std::string& location, const std::string& mapset,
                      const std::string& type, VectorMap* map) {
  const bool landmark = type == "landmark";
  VectorMap m;
  ReadResult result;

  {
    const std::string path = mapFilePath(dir, location, mapset, type, "0000v.ini");
    File file;
    if (!openMapFile(path, &file, &result)) return result;
    std::string key;
    std::string text;
    if (!readHeaderLine(file.f, &key, &text) || key != "explanation") {
      if (landmark) return ReadResult::failure("headerfile:explanation error = " + key + "\n", path, true);
      return headerFailure("explanation", key, path);
    }
  }

  const std::string node_path = mapFilePath(dir, location, mapset, type, "0000v.nod");
  std::size_t count = 0;
  if (!countRecords(node_path, kRecordPiece, &count, &result)) return result;
  if (landmark) {
    if (!makeRoom(&m.circles, count)) return ReadResult::failure(std::string(kMemoryError) + "\n");
    if (!readRecords(node_path, kRecordPiece, count, &m.circles, parseCircle, &result)) return result;
  } else {
    if (!makeRoom(&m.nodes, count)) return ReadResult::failure(std::string(kMemoryError) + "\n");
    if (!readRecords(node_path, kRecordPiece, count, &m.nodes, parseNode, &result)) return result;
  }

  const std::string arc_path = mapFilePath(dir, location, mapset, type, "0000v.arc");
  if (!countRecords(arc_path, kRecordPiece, &count, &result)) return result;
  if (landmark) {
    if (!makeRoom(&m.lines, count)) return ReadResult::failure(kMemoryError);
    if (!readRecords(arc_path, kRecordPiece, count, &m.lines, parseLine, &result)) return result;
  } else {
    if (!makeRoom(&m.arcs, count)) return ReadResult::failure(kMemoryError);
    if (!readRecords(arc_path, kRecordPiece, count, &m.arcs, parseArc, &result)) return result;
  }

  *map = std::move(m);
  return ReadResult::success();
}

}  // namespace mapfiles
