// Writes or reads one velocity or position record as a CORBA Any (type code
// and value) in a file, with the generated code of one revision of the
// definitions. Built once per revision, so that a record written by one
// binary can be read by another in a separate process.
//
//   record_codec_<revision> write velocity|position FILE
//   record_codec_<revision> read  velocity|position FILE
//
// read prints the record's members and whether the received type code
// equals the reader's own; exit 3 when the record does not extract.
#include RECORD_HEADER

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

template <class Seq>
void printSeq(const char* name, const Seq& s) {
  std::printf(" %s=[", name);
  for (CORBA::ULong i = 0; i < s.length(); ++i) std::printf(i ? ",%.17g" : "%.17g", static_cast<double>(s[i]));
  std::printf("]");
}

void print(const Ulx::TimedVelocity& v) {
  std::printf("velocity tm=%lu.%lu", (unsigned long)v.tm.sec, (unsigned long)v.tm.nsec);
  printSeq("id", v.id);
  std::printf(" vx=%.17g vy=%.17g w=%.17g", v.vx, v.vy, v.w);
  printSeq("error", v.error);
  std::printf("\n");
}

void print(const Ulx::TimedPosition& p) {
  std::printf("position tm=%lu.%lu", (unsigned long)p.tm.sec, (unsigned long)p.tm.nsec);
  printSeq("id", p.id);
  std::printf(" x=%.17g y=%.17g theta=%.17g", p.x, p.y, p.theta);
  printSeq("error", p.error);
  std::printf("\n");
}

template <class T>
void fill(T& r) {
  r.tm.sec = 1700000000;
  r.tm.nsec = 999999999;
  r.id.length(2);
  r.id[0] = -2147483647 - 1;
  r.id[1] = 42;
  r.error.length(3);
  r.error[0] = 0.1;
  r.error[1] = -1e300;
  r.error[2] = 5e-324;
}

Ulx::TimedVelocity sample(Ulx::TimedVelocity*) {
  Ulx::TimedVelocity v;
  fill(v);
  v.vx = 0.3;
  v.vy = -0.0;
  v.w = 1.0 / 3.0;
  return v;
}

Ulx::TimedPosition sample(Ulx::TimedPosition*) {
  Ulx::TimedPosition p;
  fill(p);
  p.x = 1.5;
  p.y = -2.0e5;
  p.theta = 3.141592653589793;
  return p;
}

template <class T>
int write(const char* path) {
  CORBA::Any any;
  any <<= sample(static_cast<T*>(nullptr));
  cdrMemoryStream s;
  s.marshalBoolean(omni::myByteOrder);
  any >>= s;
  std::ofstream f(path, std::ios::binary);
  f.write(static_cast<const char*>(s.bufPtr()), s.bufSize());
  if (!f) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return 2;
  }
  return 0;
}

template <class T>
int read(const char* path, CORBA::TypeCode_ptr own_tc) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return 2;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<double> aligned(bytes.size() / sizeof(double) + 1);
  std::memcpy(aligned.data(), bytes.data(), bytes.size());
  cdrMemoryStream s(aligned.data(), bytes.size());
  const CORBA::Boolean little = s.unmarshalBoolean();
  s.setByteSwapFlag(little);
  CORBA::Any any;
  any <<= s;
  CORBA::TypeCode_var tc = any.type();
  std::printf("typecode %s\n", tc->equal(own_tc) ? "equal" : "different");
  const T* held = nullptr;
  if (!(any >>= held)) {
    std::printf("no extraction\n");
    return 3;
  }
  print(*held);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s write|read velocity|position FILE\n", argv[0]);
    return 2;
  }
  const std::string op = argv[1], kind = argv[2];
  int rc = 2;
  if (op == "write" && kind == "velocity")
    rc = write<Ulx::TimedVelocity>(argv[3]);
  else if (op == "write" && kind == "position")
    rc = write<Ulx::TimedPosition>(argv[3]);
  else if (op == "read" && kind == "velocity")
    rc = read<Ulx::TimedVelocity>(argv[3], Ulx::_tc_TimedVelocity);
  else if (op == "read" && kind == "position")
    rc = read<Ulx::TimedPosition>(argv[3], Ulx::_tc_TimedPosition);
  else
    std::fprintf(stderr, "unknown request: %s %s\n", argv[1], argv[2]);
  orb->destroy();
  return rc;
}
