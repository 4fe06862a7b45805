// Shortest float text without std::to_chars' cost.
#pragma once

namespace vlm::util {

// Room json_float_chars needs: sign, 17 digits, point, "e-308", or a 22-digit integer and ".0".
inline constexpr int kShortestCharsMax = 32;

// Writes the shortest text that reads back to the finite value `v`, exactly as the plain
// std::to_chars(first, last, v) writes it (fixed unless scientific is shorter; "1e+22",
// "1e-07"); returns the end. Digits from Dragonbox.
char* shortest_chars(char* p, double v) noexcept;
char* shortest_chars(char* p, float v) noexcept;

// The same with ".0" after a text without a point or exponent ("1.0", "-0.0"), so that JSON
// readers take it for a float.
char* json_float_chars(char* p, double v) noexcept;
char* json_float_chars(char* p, float v) noexcept;

}  // namespace vlm::util
