// libFuzzer target: decoding arbitrary bytes into message memory of a few fixed types.
// The first input byte picks the type, the rest is the CDR buffer. A successful decode must
// re-encode to bytes that decode and encode again to the same bytes; every outcome must leave
// memory that finalises without leaks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "types/dynamic.hpp"
#include "types/msg_parser.hpp"
#include "types/resolve.hpp"

namespace {

using vlm::DynamicType;
using vlm::MsgId;

struct Def {
  const char* package;
  const char* name;
  const char* text;
};

// Definitions of every element kind: primitives, bools, texts, arrays, nested messages in
// place, sequences of primitives, texts and messages, bounded forms, and a recursive message.
constexpr Def kDefs[] = {
    {"fz", "Point", "float64 x\nfloat64 y\nfloat64 z\n"},
    {"fz", "Quaternion", "float64 x 0\nfloat64 y 0\nfloat64 z 0\nfloat64 w 1\n"},
    {"fz", "Imu",
     "std_msgs/Header header\nQuaternion orientation\nfloat64[9] orientation_covariance\nPoint angular_velocity\n"
     "float64[9] angular_velocity_covariance\nPoint linear_acceleration\nfloat64[9] linear_acceleration_covariance\n"},
    {"fz", "Field", "string name\nuint32 offset\nuint8 datatype\nuint32 count\n"},
    {"fz", "Cloud",
     "std_msgs/Header header\nuint32 height\nuint32 width\nField[] fields\nbool is_bigendian\nuint32 point_step\n"
     "uint32 row_step\nuint8[] data\nbool is_dense\n"},
    {"fz", "Mixed",
     "bool a\nbyte b\nchar c\nint8 d\nuint8 e\nint16 f\nuint16 g\nint32 h\nuint32 i\nint64 j\nuint64 k\nfloat32 l\n"
     "float64 m\nstring n\nwstring o\nstring<=5 p\nbool[3] q\nint16[2] r\nstring[2] s\nPoint[2] t\nbool[] u\n"
     "int64[] v\nstring[<=3] w\nPoint[] x\nfloat32[] y\nuint16[<=4] z\ntime tm\nduration du\n"},
    {"fz", "Node", "string label\nint32 value\nNode[] children\nfloat64[] weights\n"},
    {"fz", "Empty", ""},
    {"fz", "Transforms", "Stamped[] transforms\n"},
    {"fz", "Stamped", "std_msgs/Header header\nstring child_frame_id\nPoint translation\nQuaternion rotation\n"},
};

constexpr const char* kRoots[] = {"Imu", "Cloud", "Mixed", "Node", "Empty", "Transforms"};

std::vector<DynamicType> build_types() {
  vlm::ast::MessagePairs pairs;
  for (const auto& d : kDefs) {
    auto spec = vlm::parser::parse_message(d.text);
    if (!spec) std::abort();
    pairs.emplace_back(MsgId{d.package, d.name}, std::move(*spec));
  }
  auto program = vlm::resolve::resolve(pairs);
  if (!program) std::abort();
  std::vector<DynamicType> types;
  for (const char* root : kRoots) {
    auto t = DynamicType::from_program(*program, MsgId{"fz", root});
    if (!t) std::abort();
    types.push_back(std::move(*t));
  }
  return types;
}

const std::vector<DynamicType>& types() {
  static const std::vector<DynamicType> t = build_types();
  return t;
}

struct Block {
  const DynamicType& t;
  void* p;
  explicit Block(const DynamicType& type) : t(type), p(type.alloc_zeroed()) {
    if (!p) std::abort();
  }
  ~Block() {
    t.fini(p);
    DynamicType::dealloc(p);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto& all = types();
  const DynamicType& t = all[data[0] % all.size()];
  std::span<const uint8_t> bytes(data + 1, size - 1);

  Block a(t);
  auto r = t.decode(a.p, bytes);
  if (!r) {
    // Finalised memory must take a second decode.
    t.fini(a.p);
    (void)t.decode(a.p, bytes);
    return 0;
  }
  auto first = t.encode(a.p);
  Block b(t);
  if (!t.decode(b.p, *first)) __builtin_trap();
  auto second = t.encode(b.p);
  if (*first != *second) __builtin_trap();
  return 0;
}
