// JSON texts of parameter values and of the name list, without white space.
#pragma once

#include <string>

#include "param/parameter.hpp"
#include "param/store.hpp"

namespace vlm::param {

// The shortest digits that read back as the same double: positional with at least one digit after
// the point when the value is 0 or 1e-4 <= |v| < 1e16 (0.1, -0.0, 1234.5), else exponential with no
// plus sign or leading zeros (1e16, 1.5e-5). Non-finite values give "null".
std::string format_double(double v);

// {"type":"KIND","value":VALUE}
std::string value_json(const ParameterValue& value);

// ["a","b",...] in table order; [] when empty.
std::string names_json(const ParameterStore::Values& values);

}  // namespace vlm::param
