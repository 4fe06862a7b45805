// The unit that bags store: a type name and one complete CDR message, and the error value of bag I/O.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vlm::bag {

// A type name (bags use the form package/kind/Name) and the CDR bytes with their 4-byte header.
struct RawMsg {
  std::string type_name;
  std::vector<uint8_t> bytes;
};

// An I/O-style failure with its display text.
struct BagError {
  std::string text;
};

}  // namespace vlm::bag
