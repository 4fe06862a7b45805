// Complete definitions: the texts of corpus types, IDL forms, and types built back from definitions.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "support/corpus.hpp"
#include "support/filler.hpp"
#include "types/definition.hpp"
#include "types/idl_parser.hpp"
#include "types/loaders.hpp"
#include "types/search.hpp"
#include "velmora/velmora.h"

using namespace vlm;
namespace fs = std::filesystem;

namespace {

// Takes a text from the C API. A null result becomes a string with the last error, so a failed
// comparison shows why; otherwise the text is copied and released with vlm_string_free.
std::string take_text(char* t) {
  if (!t) return std::string("(null: ") + vlm_last_error() + ")";
  std::string s(t);
  vlm_string_free(t);
  return s;
}

// The root's own text with its comments comes first. Each dependency follows once, after 80 '='
// and a `MSG: pkg/msg/Name` line, in the order first reached through the fields: Header, Time,
// Pose, Point, Quaternion.
const char* const kPoseStamped = R"def(# A Pose with reference coordinate frame and timestamp

std_msgs/Header header
Pose pose

================================================================================
MSG: std_msgs/msg/Header
# Standard metadata for higher-level stamped data types.
# This is generally used to communicate timestamped data
# in a particular coordinate frame.

# Two-integer timestamp that is expressed as seconds and nanoseconds.
builtin_interfaces/Time stamp

# Transform frame with which this data is associated.
string frame_id

================================================================================
MSG: builtin_interfaces/msg/Time
# This message communicates ROS Time defined here:
# https://design.ros2.org/articles/clock_and_time.html

# The seconds component, valid over all int32 values.
int32 sec

# The nanoseconds component, valid in the range [0, 1e9).
uint32 nanosec

================================================================================
MSG: geometry_msgs/msg/Pose
# A representation of pose in free space, composed of position and orientation.

Point position
Quaternion orientation

================================================================================
MSG: geometry_msgs/msg/Point
# This contains the position of a point in free space
float64 x
float64 y
float64 z

================================================================================
MSG: geometry_msgs/msg/Quaternion
# This represents an orientation in free space in quaternion form.

float64 x 0
float64 y 0
float64 z 0
float64 w 1
)def";

// Time appears once although only Header uses it, and PointField keeps its constants.
const char* const kPointCloud2 = R"def(# This message holds a collection of N-dimensional points, which may
# contain additional information such as normals, intensity, etc. The
# point data is stored as a binary blob, its layout described by the
# contents of the "fields" array.
#
# The point cloud data may be organized 2d (image-like) or 1d (unordered).
# Point clouds organized as 2d images may be produced by camera depth sensors
# such as stereo or time-of-flight.

# Time of sensor data acquisition, and the coordinate frame ID (for 3d points).
std_msgs/Header header

# 2D structure of the point cloud. If the cloud is unordered, height is
# 1 and width is the length of the point cloud.
uint32 height
uint32 width

# Describes the channels and their layout in the binary data blob.
PointField[] fields

bool    is_bigendian # Is this data bigendian?
uint32  point_step   # Length of a point in bytes
uint32  row_step     # Length of a row in bytes
uint8[] data         # Actual point data, size is (row_step*height)

bool is_dense        # True if there are no invalid points

================================================================================
MSG: std_msgs/msg/Header
# Standard metadata for higher-level stamped data types.
# This is generally used to communicate timestamped data
# in a particular coordinate frame.

# Two-integer timestamp that is expressed as seconds and nanoseconds.
builtin_interfaces/Time stamp

# Transform frame with which this data is associated.
string frame_id

================================================================================
MSG: builtin_interfaces/msg/Time
# This message communicates ROS Time defined here:
# https://design.ros2.org/articles/clock_and_time.html

# The seconds component, valid over all int32 values.
int32 sec

# The nanoseconds component, valid in the range [0, 1e9).
uint32 nanosec

================================================================================
MSG: sensor_msgs/msg/PointField
# This message holds the description of one point entry in the
# PointCloud2 message format.
uint8 INT8    = 1
uint8 UINT8   = 2
uint8 INT16   = 3
uint8 UINT16  = 4
uint8 INT32   = 5
uint8 UINT32  = 6
uint8 FLOAT32 = 7
uint8 FLOAT64 = 8

# Common PointField names are x, y, z, intensity, rgb, rgba
string name      # Name of field
uint32 offset    # Offset from start of point struct
uint8  datatype  # Datatype enumeration, see above
uint32 count     # How many elements in the field
)def";

// Resolves each name against the corpus root; a zero handle means failure. The .msg text must
// match byte for byte, and ros2idl must return null with an error naming the type.
TEST(Definition, TextsOfCorpusTypesKeepCommentsAndListEachDependencyOnce) {
  REQUIRE_CORPUS(root);
  std::string r = root.string();
  const char* roots[] = {r.c_str()};
  for (auto [name, want] : {std::pair{"geometry_msgs/msg/PoseStamped", kPoseStamped},
                            std::pair{"sensor_msgs/msg/PointCloud2", kPointCloud2}}) {
    uint64_t t = vlm_type_resolve(name, roots, 1);
    ASSERT_NE(t, 0u) << vlm_last_error();
    EXPECT_EQ(take_text(vlm_type_definition(t, "ros2msg")), want) << name;
    EXPECT_EQ(vlm_type_definition(t, "ros2idl"), nullptr);
    EXPECT_EQ(std::string(vlm_last_error()),
              "vlm_type_definition: `" + std::string(name) + "` was loaded from a .msg file and has no IDL text");
    // Each resolved handle is released with vlm_type_free.
    vlm_type_free(t);
  }
}

// Loads PoseStamped from its .idl with include roots for its dependencies; inc points into
// inc_text, which must outlive the load call.
TEST(Definition, IdlLoadedTypesGiveIdlTexts) {
  REQUIRE_CORPUS(root);
  fs::path idl = root / "share/geometry_msgs/msg/PoseStamped.idl";
  std::vector<std::string> inc_text;
  for (const auto& p : test::idl_includes(idl, root)) inc_text.push_back(p.string());
  std::vector<const char*> inc;
  for (const auto& s : inc_text) inc.push_back(s.c_str());
  uint64_t t = vlm_type_load(idl.c_str(), inc.data(), inc.size());
  ASSERT_NE(t, 0u) << vlm_last_error();
  EXPECT_EQ(vlm_type_definition(t, "ros2msg"), nullptr);
  EXPECT_STREQ(vlm_last_error(),
               "vlm_type_definition: `geometry_msgs/msg/PoseStamped` was loaded from IDL and has no .msg text");
  std::string d = take_text(vlm_type_definition(t, "ros2idl"));
  std::string own = *workspace::read_text(idl);
  // The IDL definition begins with the file's own text unchanged.
  EXPECT_EQ(d.substr(0, own.size()), own);
  // Each dependency follows a newline, 80 '=' and `IDL: `; the loop takes the name up to the end
  // of that line and searches again from at + 1.
  std::string sep = "\n" + std::string(80, '=') + "\nIDL: ";
  std::vector<std::string> names;
  for (size_t at = d.find(sep); at != std::string::npos; at = d.find(sep, at + 1))
    names.push_back(d.substr(at + sep.size(), d.find('\n', at + sep.size()) - at - sep.size()));
  // Dependencies come in the same order as in the .msg text.
  EXPECT_EQ(names, (std::vector<std::string>{"std_msgs/msg/Header", "builtin_interfaces/msg/Time", "geometry_msgs/msg/Pose",
                                             "geometry_msgs/msg/Point", "geometry_msgs/msg/Quaternion"}));
  // Read back: the same layout, and the same text once more.
  uint64_t back = vlm_type_parse_definition("geometry_msgs/msg/PoseStamped", d.c_str(), "ros2idl");
  ASSERT_NE(back, 0u) << vlm_last_error();
  EXPECT_EQ(take_text(vlm_type_layout_json(back)), take_text(vlm_type_layout_json(t)));
  EXPECT_EQ(take_text(vlm_type_definition(back, "ros2idl")), d);
  vlm_type_free(back);
  vlm_type_free(t);
}

// `duration` and the short names resolve to built-in types, whose sections carry no comments.
// Duration comes after UUID because sections follow field order, and Time comes once, under
// Header.
TEST(Definition, BuiltInMessagesHaveBothTexts) {
  auto t = parse_complete_definition("p/M", "std_msgs/Header h\nunique_identifier_msgs/UUID u\nduration d\n",
                                     DefinitionFormat::msg);
  ASSERT_TRUE(t) << t.error();
  auto msg = complete_definition(*t, DefinitionFormat::msg);
  ASSERT_TRUE(msg) << msg.error();
  const std::string sep(80, '=');
  EXPECT_EQ(*msg, "std_msgs/Header h\nunique_identifier_msgs/UUID u\nduration d\n\n" + sep +
                      "\nMSG: std_msgs/msg/Header\nbuiltin_interfaces/Time stamp\nstring frame_id\n\n" + sep +
                      "\nMSG: builtin_interfaces/msg/Time\nint32 sec\nuint32 nanosec\n\n" + sep +
                      "\nMSG: unique_identifier_msgs/msg/UUID\nuint8[16] uuid\n\n" + sep +
                      "\nMSG: builtin_interfaces/msg/Duration\nint32 sec\nuint32 nanosec\n");
  // The root has no IDL text; each built-in IDL text reads back as its .msg form.
  EXPECT_EQ(complete_definition(*t, DefinitionFormat::idl).error(), "`p/msg/M` was loaded from a .msg file and has no IDL text");
  // Each built-in spec carries IDL source; parsing it must give exactly one struct with the same
  // id and a spec equal to the built-in one.
  for (const MsgId& id : {resolve::kHeaderId, resolve::kTimeId, resolve::kDurationId, resolve::kUuidId}) {
    const auto* spec = resolve::builtin_spec(id);
    ASSERT_TRUE(spec && spec->source.idl);
    auto pairs = idl::parse_idl(*spec->source.idl);
    ASSERT_TRUE(pairs) << id.text();
    ASSERT_EQ(pairs->size(), 1u);
    EXPECT_EQ(pairs->front().first, id);
    EXPECT_EQ(pairs->front().second, *spec) << id.text();
  }
}

TEST(Definition, ServiceAndActionPartsKeepTheirOwnLines) {
  // Loads the demo service from the source tree with no search roots.
  auto t = workspace::load_service(VLM_SOURCE_DIR "/interfaces/velmora_demo/srv/AddInts.srv", {});
  ASSERT_TRUE(t) << t.error().text();
  auto req = complete_definition(t->first, DefinitionFormat::msg);
  ASSERT_TRUE(req) << req.error();
  std::string whole = *workspace::read_text(VLM_SOURCE_DIR "/interfaces/velmora_demo/srv/AddInts.srv");
  // rfind(x, 0) == 0 checks that the request definition is a prefix of the .srv file.
  EXPECT_EQ(whole.rfind(*req, 0), 0u) << *req;
  auto resp = complete_definition(t->second, DefinitionFormat::msg);
  ASSERT_TRUE(resp);
  // The response text must appear verbatim right after a `---` line.
  EXPECT_NE(whole.find("---\n" + *resp), std::string::npos) << *resp;
}

// Both cases must give root p/A with size 40 and align 8: int8 b at 0, then the 32-byte Header c
// (Time 8 bytes plus a 24-byte string record) aligned to 8. The second case mixes CRLF line ends,
// a trailing comment, spaces around a MSG name, a blank line after a separator, no final newline
// and Header under its full name.
TEST(Definition, ParseAcceptsBothNameFormsAndLineEndings) {
  const std::string sep(80, '=');
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"p/msg/A", "B b\nq/C c\n\n" + sep + "\nMSG: p/B\nint8 x\n\n" + sep + "\nMSG: q/msg/C\nHeader h\n"},
      {"p/A", "B b   # comment\r\nq/msg/C c\r\n\r\n" + sep + "\r\nMSG: p/msg/B\r\nint8 x\r\n" + sep +
                  "\r\n\r\nMSG:  q/C \r\nstd_msgs/Header h"},
  };
  for (const auto& c : cases) {
    uint64_t t = vlm_type_parse_definition(c.name, c.text.c_str(), "ros2msg");
    ASSERT_NE(t, 0u) << vlm_last_error();
    std::string j = take_text(vlm_type_layout_json(t));
    // Only the JSON prefix is compared.
    EXPECT_EQ(j.rfind(R"({"root":"p/A","dds_type":"p::msg::dds_::A_","size":40,"align":8,)", 0), 0u) << j;
    vlm_type_free(t);
  }
  // Our own text reads back to itself.
  uint64_t t = vlm_type_parse_definition("p/A", cases[0].text.c_str(), "ros2msg");
  // The regenerated text keeps root lines as written, writes section names as pkg/msg/Name, and
  // adds the implied Header and Time sections.
  std::string d = take_text(vlm_type_definition(t, "ros2msg"));
  EXPECT_EQ(d, "B b\nq/C c\n\n" + sep + "\nMSG: p/msg/B\nint8 x\n\n" + sep + "\nMSG: q/msg/C\nHeader h\n\n" + sep +
                   "\nMSG: std_msgs/msg/Header\nbuiltin_interfaces/Time stamp\nstring frame_id\n\n" + sep +
                   "\nMSG: builtin_interfaces/msg/Time\nint32 sec\nuint32 nanosec\n");
  // Parsing the regenerated text again must reproduce it exactly.
  uint64_t again = vlm_type_parse_definition("p/A", d.c_str(), "ros2msg");
  EXPECT_EQ(take_text(vlm_type_definition(again, "ros2msg")), d);
  vlm_type_free(again);
  vlm_type_free(t);
}

// Sections the root does not use are not part of the type, so its definition reads back to the same layout.
TEST(Definition, UnusedSectionsAreLeftOut) {
  const std::string sep(80, '=');
  // The separators follow the field lines with no blank line before them.
  std::string text = "B b\n" + sep + "\nMSG: p/B\nint8 x\n" + sep + "\nMSG: p/Unused\nstring s\n";
  auto t = parse_complete_definition("p/A", text, DefinitionFormat::msg);
  ASSERT_TRUE(t) << t.error();
  // Only A and B belong to the type; p/Unused is dropped.
  EXPECT_EQ(t->message_ids(), (std::vector<MsgId>{{"p", "A"}, {"p", "B"}}));
  auto d = complete_definition(*t, DefinitionFormat::msg);
  ASSERT_TRUE(d) << d.error();
  auto again = parse_complete_definition("p/A", *d, DefinitionFormat::msg);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(layout_json(*again), layout_json(*t));
}

TEST(Definition, ParseFailures) {
  const std::string sep(80, '=');
  struct Case {
    const char* name;
    std::string text;
    const char* format;
    std::string error;
  } cases[] = {
      {"p/A", "int8 x\n", "yaml", "unknown definition format (expected \"ros2msg\" or \"ros2idl\")"},
      {"p/A", "int8 x\n", nullptr, "unknown definition format (expected \"ros2msg\" or \"ros2idl\")"},
      {"A", "int8 x\n", "ros2msg", "malformed type name `A` (expected `pkg/msg/Name`)"},
      {"p/foo/A", "int8 x\n", "ros2msg", "malformed type name `p/foo/A` (expected `pkg/msg/Name`)"},
      {"p/A", "B b\n" + sep + "\nint8 x\n", "ros2msg", "line 3: expected `MSG: pkg/msg/Name` after the separator line"},
      {"p/A", "B b\n" + sep + "\n", "ros2msg", "line 3: expected `MSG: pkg/msg/Name` after the separator line"},
      {"p/A", "B b\n" + sep + "\nMSG: p/B\nint8 x\n", "ros2idl", "line 3: expected `IDL: pkg/msg/Name` after the separator line"},
      {"p/A", "B b\n" + sep + "\nMSG: B\n", "ros2msg", "line 3: malformed type name `B` (expected `pkg/msg/Name`)"},
      {"p/A", "B b\n" + sep + "\nMSG: p/B==== 4[3] x\n", "ros2msg",
       "line 3: malformed type name `p/B==== 4[3] x` (expected `pkg/msg/Name`)"},
      {"p/A", "B b\n" + sep + "\nMSG: 1p/B\n", "ros2msg", "line 3: malformed type name `1p/B` (expected `pkg/msg/Name`)"},
      {"p/A-b", "int8 x\n", "ros2msg", "malformed type name `p/A-b` (expected `pkg/msg/Name`)"},
      {"p/A", "B b\n\n" + sep + "\nMSG: p/B\n\nint8 x\nint8 y z\n", "ros2msg",
       "p/msg/B: parse error on line 7: unexpected `z` (in `int8 y z`)"},
      {"p/A", "B b\n", "ros2msg", "resolve error: `p/A` references unknown type `p/B`"},
      {"p/A", "module q { module msg { struct A { int8 x; }; }; };\n", "ros2idl",
       "the definition does not define `p/msg/A`"},
  };
  // A type name needs a package and a name with only msg between them. A leading digit, a '-', or
  // a MSG line running into other text is rejected.
  for (const auto& c : cases) {
    EXPECT_EQ(vlm_type_parse_definition(c.name, c.text.c_str(), c.format), 0u) << c.text;
    EXPECT_EQ(std::string(vlm_last_error()), "vlm_type_parse_definition: " + c.error) << c.text;
  }
  // A null name, a text of one 0xff byte and a zero handle each fail with the message asserted.
  EXPECT_EQ(vlm_type_parse_definition(nullptr, "int8 x\n", "ros2msg"), 0u);
  EXPECT_STREQ(vlm_last_error(), "vlm_type_parse_definition: null type name");
  EXPECT_EQ(vlm_type_parse_definition("p/A", "\xff", "ros2msg"), 0u);
  EXPECT_STREQ(vlm_last_error(), "vlm_type_parse_definition: null definition text");
  EXPECT_EQ(vlm_type_definition(0, "ros2msg"), nullptr);
  EXPECT_STREQ(vlm_last_error(), "vlm_type_definition: null handle");
}

// Fills a message of `a`, then encodes the same memory with `b`: equal layouts give equal bytes.
constexpr const char* kTexts[] = {"", "x", "h\xc3\xa9llo"};

// Fills zeroed memory laid out by a from the seed and a small pool of texts, then encodes that one
// block with both types; equal bytes show that b reads memory just as a lays it out. fini releases
// owned buffers before dealloc frees the block.
void same_bytes(const DynamicType& a, const DynamicType& b, uint32_t seed) {
  uint8_t* m = static_cast<uint8_t*>(a.alloc_zeroed());
  test::Filler(a, seed, {2, kTexts}).message(a.root(), m, 0);
  EXPECT_EQ(*a.encode(m), *b.encode(m)) << a.root().text();
  a.fini(m);
  DynamicType::dealloc(m);
}

// Each corpus .msg round-trips through its ros2msg definition: equal layout JSON, identical
// regenerated text, and equal bytes for memory filled with a per-file seed. Message IDL files then
// round-trip through ros2idl and are checked by layout only.
TEST(Definition, EveryCorpusMessageReadsBackFromItsDefinition) {
  REQUIRE_CORPUS(root);
  std::vector<fs::path> roots{root};
  size_t count = 0, idl_count = 0;
  for (const auto& f : test::corpus_files(root, "msg")) {
    auto t = workspace::load_message_ref(roots, f.reference());
    ASSERT_TRUE(t) << t.error().text();
    auto d = complete_definition(*t, DefinitionFormat::msg);
    ASSERT_TRUE(d) << f.reference() << ": " << d.error();
    auto back = parse_complete_definition(f.reference(), *d, DefinitionFormat::msg);
    ASSERT_TRUE(back) << f.reference() << ": " << back.error();
    EXPECT_EQ(layout_json(*back), layout_json(*t)) << f.reference();
    EXPECT_EQ(*complete_definition(*back, DefinitionFormat::msg), *d) << f.reference();
    same_bytes(*t, *back, static_cast<uint32_t>(count));
    ++count;
  }
  for (const auto& f : test::corpus_files(root, "idl")) {
    if (f.kind != "msg") continue;
    auto t = workspace::load_message(f.path, test::idl_includes(f.path, root));
    ASSERT_TRUE(t) << t.error().text();
    auto d = complete_definition(*t, DefinitionFormat::idl);
    ASSERT_TRUE(d) << f.reference() << ": " << d.error();
    auto back = parse_complete_definition(f.reference(), *d, DefinitionFormat::idl);
    ASSERT_TRUE(back) << f.reference() << ": " << back.error();
    EXPECT_EQ(layout_json(*back), layout_json(*t)) << f.reference();
    ++idl_count;
  }
  std::cout << "[definition] read back: " << count << " .msg and " << idl_count << " .idl messages\n";
  // At least 216 .msg types must round-trip.
  EXPECT_GE(count, 216u);
}

}  // namespace
