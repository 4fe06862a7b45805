// Shortest float text against std::to_chars, the layout it must reproduce byte for byte.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "util/float_text.hpp"

namespace {

// std::to_chars with no format gives the shortest text that reads back to the same value; 64 bytes
// cover any double.
template <class F>
std::string expected(F v) {
  char buf[64];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

template <class F>
std::string shortest(F v) {
  char buf[vlm::util::kShortestCharsMax];
  return std::string(buf, vlm::util::shortest_chars(buf, v));
}

template <class F>
std::string json(F v) {
  char buf[vlm::util::kShortestCharsMax];
  return std::string(buf, vlm::util::json_float_chars(buf, v));
}

// Bits must have the same size as F, since its bytes are copied straight into the float;
// non-finite values are skipped, and once more than 10 failures are counted no further values are
// checked, so at most 11 are reported.
template <class F, class Bits>
void check_bits(Bits bits, int& failures) {
  F v;
  std::memcpy(&v, &bits, sizeof v);
  if (!std::isfinite(v) || failures > 10) return;
  std::string want = expected(v);
  if (shortest(v) != want) {
    ++failures;
    ADD_FAILURE() << "bits " << std::hex << static_cast<uint64_t>(bits) << ": " << shortest(v) << " != " << want;
  }
}

TEST(FloatText, MatchesToCharsOnRandomAndEdgeBitPatterns) {
  // A fixed seed makes every run check the same values.
  std::mt19937_64 rng(20261213);
  int failures = 0;
  for (int i = 0; i < 150000; ++i) {
    const uint64_t r = rng();
    check_bits<double>(r, failures);
    // The mask keeps the sign and significand and clears the exponent, giving a subnormal or zero.
    check_bits<double>(r & 0x800FFFFFFFFFFFFFull, failures);  // subnormal
    check_bits<float>(static_cast<uint32_t>(r), failures);
    check_bits<float>(static_cast<uint32_t>(r) & 0x807FFFFFu, failures);
    // Short decimals and whole numbers, as sensors and people write them.
    const double d = static_cast<double>(static_cast<int64_t>(r % 2000001) - 1000000) / std::pow(10.0, (r >> 58) % 24);
    // d is an integer in [-1000000, 1000000] divided by 10 to a power from 0 to 23 taken from the
    // top six bits: 1234 over 10^3 gives 1.234.
    check_bits<double>(std::bit_cast<uint64_t>(d), failures);
    check_bits<float>(std::bit_cast<uint32_t>(static_cast<float>(d)), failures);
    // The top 53 bits scaled by 2 to a power from -40 to 87 give exact integers and short binary
    // fractions.
    check_bits<double>(std::bit_cast<uint64_t>(std::ldexp(static_cast<double>(r >> 11), (r & 127) - 40)), failures);
    // Short binary fractions (odd * 2^-j), whose exact decimals are near 15 (or 6) digits long.
    const double b = std::ldexp(static_cast<double>(r >> (11 + (r & 31))), -static_cast<int>((r >> 5) % 70));
    check_bits<double>(std::bit_cast<uint64_t>(b), failures);
    check_bits<float>(std::bit_cast<uint32_t>(static_cast<float>(b)), failures);
    // An odd 24-bit number divided by 2 to a power from 0 to 39.
    const double c = std::ldexp(static_cast<double>((r >> 40) | 1), -static_cast<int>((r >> 5) % 40));
    check_bits<double>(std::bit_cast<uint64_t>(c), failures);
    check_bits<float>(std::bit_cast<uint32_t>(static_cast<float>(c)), failures);
  }
  // Every exponent with the smallest, largest and middle significands, both signs.
  for (uint64_t e = 0; e < 2047; ++e)
    for (uint64_t m : {0ull, 1ull, 2ull, 0x8000000000000ull, 0xFFFFFFFFFFFFEull, 0xFFFFFFFFFFFFFull})
      for (uint64_t s : {0ull, 1ull << 63}) check_bits<double>(s | e << 52 | m, failures);
  // Exponent 255, like 2047 for doubles, holds only infinities and NaNs, so the loops stop below
  // it.
  for (uint32_t e = 0; e < 255; ++e)
    for (uint32_t m : {0u, 1u, 2u, 0x400000u, 0x7FFFFEu, 0x7FFFFFu})
      for (uint32_t s : {0u, 1u << 31}) check_bits<float>(s | e << 23 | m, failures);
  // Around powers of ten, where fixed and scientific swap and digits carry.
  for (int k = -325; k <= 308; ++k) {
    // For k = -325 the power of ten underflows to 0, so b - 2 wraps to an all-ones NaN pattern
    // that check_bits skips.
    const uint64_t b = std::bit_cast<uint64_t>(std::pow(10.0, k));
    for (uint64_t d = 0; d < 5; ++d) check_bits<double>(b - 2 + d, failures);
    // Roughly the finite range of float, from its smallest subnormal near 1.4e-45 to its maximum
    // near 3.4e38.
    if (k >= -45 && k <= 38) {
      const uint32_t f = std::bit_cast<uint32_t>(std::pow(10.0f, static_cast<float>(k)));
      for (uint32_t d = 0; d < 5; ++d) check_bits<float>(f - 2 + d, failures);
    }
  }
}

// The cases show ".0" appended only to all-digit output; text that already has a point or an
// exponent, such as "1e+05", is left as it is.
TEST(FloatText, JsonFormAddsAPointOnlyWhereNoneIsWritten) {
  const struct {
    double v;
    const char* text;
  } cases[] = {{0.0, "0.0"},        {-0.0, "-0.0"},          {1.0, "1.0"},     {-12345.0, "-12345.0"},
               {100000.0, "1e+05"}, {123456.0, "123456.0"},  {0.25, "0.25"},   {1e-7, "1e-07"},
               {1e21, "1e+21"},     {123456789012345680.0, "123456789012345680.0"},
               {5e-324, "5e-324"},  {1.7976931348623157e308, "1.7976931348623157e+308"}};
  for (const auto& c : cases) EXPECT_EQ(json(c.v), c.text) << c.v;
  // 2^24 prints as a whole number and so gains ".0".
  EXPECT_EQ(json(16777216.0f), "16777216.0");
  EXPECT_EQ(json(0.1f), "0.1");
}

}  // namespace
