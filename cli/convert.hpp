// Text conversions of the command line: YAML values to JSON, message JSON to the block YAML that
// ros2 prints, and field selection. They work on texts only, so they need no ROS context.
#pragma once

#include <rapidjson/document.h>

#include <map>
#include <stdexcept>
#include <string>

namespace vcli {

struct ConvertError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// YAML flow or block text, or JSON, as `ros2 topic pub` takes it ("{linear: {x: 1.0}}"), to compact JSON.
// Empty or blank text gives "{}". Quoted scalars stay strings; plain ones become null, booleans
// (true/false in any case), integers, floats (also .inf/.nan as strings are not JSON: they fail) or
// strings. Throws ConvertError ("malformed YAML values: ...") on a syntax error.
std::string yaml_to_json(const std::string& text);

// One value as ros2 prints a sample: block YAML, strings single-quoted, nested messages indented two
// spaces, sequences as "- " items (a sequence inside a mapping at the mapping's indentation), empty
// sequences "[]", empty messages "{}". no_arr prints every sequence as "<sequence length: N>".
std::string to_ros_yaml(const rapidjson::Value& value, bool no_arr = false);

// The member at the dotted path ("a.b", "points.0.x"); throws ConvertError("field 'a.b' does not
// exist") when a step is missing.
const rapidjson::Value& select_field(const rapidjson::Value& root, const std::string& path);

// A scalar as ros2 prints it: floats always with a decimal point or exponent, strings single-quoted.
std::string scalar_text(const rapidjson::Value& v);

// A message as ros2 service call and action send_goal print it, Python's repr of the generated class:
// "pkg.srv.Name_Request(a=2, b='x', c=[1, 2], d=True)"; nested messages print as "(x=1.0, y=2.0)"
// (the JSON carries no nested type names).
std::string python_repr(const std::string& type_name, const rapidjson::Value& value);

// A complete definition ("ros2msg": the root's text, then "====...\nMSG: pkg/Name\n" sections) split into
// the text of each type by pkg/msg/Name; the root's under root_name.
std::map<std::string, std::string> split_definition(const std::string& root_name, const std::string& text);

}  // namespace vcli
