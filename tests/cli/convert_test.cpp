// YAML values to JSON, JSON to the block YAML ros2 prints, field selection.
#include "convert.hpp"

#include <gtest/gtest.h>

namespace {

using vcli::ConvertError;

rapidjson::Document parse(const char* json) {
  rapidjson::Document d;
  d.Parse(json);
  EXPECT_FALSE(d.HasParseError()) << json;
  return d;
}

// Each pair is input YAML and the compact JSON expected from it. Quoted scalars stay strings
// ('42', "true"), while unquoted ones become numbers. Floats keep a fractional part, so 1e3 gives
// 1000.0 and .5 gives 0.5. 18446744073709551615, which is past the int64 range, stays a bare
// number. Unquoted text with spaces or a leading slash becomes a string. Empty or all-blank input
// gives {}, and a top-level sequence stays an array.
TEST(YamlToJson, ValuesAsRos2PubTakesThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"{linear: {x: 1.0}, angular: {z: 0.5}}", R"({"linear":{"x":1.0},"angular":{"z":0.5}})"},
      {R"({"a": 1, "b": [true, null]})", R"({"a":1,"b":[true,null]})"},
      {"data: 'Hello World: 4'", R"({"data":"Hello World: 4"})"},
      {"{s: '42', t: \"true\", n: 42, m: -7, big: 18446744073709551615}",
       R"({"s":"42","t":"true","n":42,"m":-7,"big":18446744073709551615})"},
      {"{e: 1e3, f: .5, word: hello world, slash: /frame}", R"({"e":1000.0,"f":0.5,"word":"hello world","slash":"/frame"})"},
      {"a:\n  b: [1, 2]\n  c:\n  - x: 1\n", R"({"a":{"b":[1,2],"c":[{"x":1}]}})"},
      {"", "{}"},
      {"   ", "{}"},
      {"[1.5, 2]", "[1.5,2]"},
  };
  for (const auto& [yaml, json] : cases) EXPECT_EQ(vcli::yaml_to_json(yaml), json) << yaml;
}

// Each input must throw ConvertError. Reaching ADD_FAILURE means yaml_to_json returned normally
// instead.
TEST(YamlToJson, MalformedTextIsAnError) {
  for (const char* bad : {"{a: [1", "{a: 1, a: }}", "[1, 2", "a: b: c"}) {
    try {
      vcli::yaml_to_json(bad);
      ADD_FAILURE() << bad;
    } catch (const ConvertError& e) {
      // rfind with position 0 only matches at the start, so this checks the prefix and lets the
      // parser's detail after it vary.
      EXPECT_EQ(std::string(e.what()).rfind("malformed YAML values: ", 0), 0u) << e.what();
    }
  }
}

// Block style: map members indent two spaces under their key, and sequence items start with "- "
// at the parent's indent, so a nested list shows as "- - 1". Empty containers print as [] and {},
// and the empty string prints as ''. With the second argument true, every array becomes a quoted
// '<sequence length: N>', while maps, even the empty e, print as before.
TEST(RosYaml, ShapesOfRos2Echo) {
  auto d = parse(R"({"stamp":{"sec":1797139720,"nanosec":430696708},"node":"/parameter_blackboard",)"
                 R"("new_parameters":[{"name":"foo","value":{"type":2,"bool_value":false,"double_value":0.0,)"
                 R"("string_value":"","seq":[]}}],"changed":[],"data":[0,1],"grid":[[1,2],[]],"e":{}})");
  EXPECT_EQ(vcli::to_ros_yaml(d),
            "stamp:\n  sec: 1797139720\n  nanosec: 430696708\nnode: /parameter_blackboard\nnew_parameters:\n"
            "- name: foo\n  value:\n    type: 2\n    bool_value: false\n    double_value: 0.0\n    string_value: ''\n"
            "    seq: []\nchanged: []\ndata:\n- 0\n- 1\ngrid:\n- - 1\n  - 2\n- []\ne: {}\n");
  EXPECT_EQ(vcli::to_ros_yaml(d, true),
            "stamp:\n  sec: 1797139720\n  nanosec: 430696708\nnode: /parameter_blackboard\nnew_parameters: "
            "'<sequence length: 1>'\nchanged: '<sequence length: 0>'\ndata: '<sequence length: 2>'\n"
            "grid: '<sequence length: 2>'\ne: {}\n");
}

// A string is single-quoted when plain YAML would read it as something else: a colon and space, a
// boolean or number word, empty text, a leading space, a leading "- ", or " #". Inner quotes are
// doubled, so 'q' becomes '''q'''. it's stays plain because its apostrophe is not at the start.
// Numbers keep their JSON text, such as 1.0 and 1e-05.
TEST(RosYaml, ScalarsQuotedWhenYamlWouldReadThemOtherwise) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("Hello World: 4")", "'Hello World: 4'"}, {R"("it's")", "it's"},        {R"("'q'")", "'''q'''"},
      {R"("true")", "'true'"},                     {R"("42")", "'42'"},           {R"("1.5")", "'1.5'"},
      {R"("")", "''"},                             {R"(" x")", "' x'"},           {R"("- a")", "'- a'"},
      {R"("a #b")", "'a #b'"},                     {R"("plain text")", "plain text"}, {"1.0", "1.0"},
      {"1e-05", "1e-05"},                          {"0.1", "0.1"},                {"-3", "-3"},
      {"true", "true"},                            {"null", "null"},
  };
  for (const auto& [json, yaml] : cases) EXPECT_EQ(vcli::to_ros_yaml(parse(json)), std::string(yaml) + "\n") << json;
}

// Segments name object members, and numeric segments index arrays, so a.b.1.x reaches the second
// element's x, which is 2.
TEST(SelectField, DottedPathsAndIndexes) {
  auto d = parse(R"({"a":{"b":[{"x":1},{"x":2}]},"s":"t"})");
  EXPECT_EQ(vcli::select_field(d, "a.b.1.x").GetInt(), 2);
  EXPECT_STREQ(vcli::select_field(d, "s").GetString(), "t");
  // Failures here: a missing member, index 2 of a two-element array, descending into a string, an
  // empty path, an empty segment, and a name used on an array. Each gives the same message quoting
  // the whole path.
  for (const char* bad : {"a.c", "a.b.2.x", "s.x", "", "a..b", "a.b.x"}) {
    try {
      vcli::select_field(d, bad);
      ADD_FAILURE() << bad;
    } catch (const ConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "field '" + std::string(bad) + "' does not exist");
    }
  }
}

TEST(SplitDefinition, RootThenEachMsgSection) {
  // Sections are split on a line of 80 '=' and each one begins "MSG: " plus a type name. A name
  // without a msg segment, such as a/Inner, is stored as a/msg/Inner.
  const std::string sep(80, '=');
  const auto parts = vcli::split_definition(
      "a/msg/Root", "Inner i\nb/Other o\n" + sep + "\nMSG: a/Inner\nint32 x\n" + sep + "\nMSG: b/msg/Other\nstring s");
  ASSERT_EQ(parts.size(), 3u);
  // The root text loses the newline that came before the first separator.
  EXPECT_EQ(parts.at("a/msg/Root"), "Inner i\nb/Other o");
  EXPECT_EQ(parts.at("a/msg/Inner"), "int32 x");
  EXPECT_EQ(parts.at("b/msg/Other"), "string s");
  // With no separator, the whole text is the root's and keeps its trailing newline.
  EXPECT_EQ(vcli::split_definition("a/msg/Only", "int8 x\n").at("a/msg/Only"), "int8 x\n");
}

}  // namespace
