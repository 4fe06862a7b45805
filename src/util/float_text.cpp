#include "util/float_text.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

// fmt as headers only (FMT_HEADER_ONLY from the CMake target): Dragonbox inlined here.
#include <fmt/format.h>

namespace vlm::util {

namespace {

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

int digit_count(uint64_t v) {
  int n = 1;
  for (;;) {
    if (v < 10) return n;
    if (v < 100) return n + 1;
    if (v < 1000) return n + 2;
    if (v < 10000) return n + 3;
    v /= 10000;
    n += 4;
  }
}

// The n digits of v, right-aligned at `end`.
void put_digits(char* end, uint64_t v) {
  while (v >= 100) {
    std::memcpy(end -= 2, kPairs + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) std::memcpy(end - 2, kPairs + 2 * v, 2);
  else end[-1] = static_cast<char>('0' + v);
}

// The exact integer value of `whole` (below 10^22), as std::to_chars writes an integral value in
// fixed form.
char* put_integer(char* p, unsigned __int128 whole) {
  char buf[40];
  char* end = buf + sizeof buf;
  char* b = end;
  while (whole > UINT64_MAX) {
    *--b = static_cast<char>('0' + static_cast<unsigned>(whole % 10));
    whole /= 10;
  }
  const auto low = static_cast<uint64_t>(whole);
  const int n = digit_count(low);
  put_digits(b, low);
  b -= n;
  std::memcpy(p, b, static_cast<size_t>(end - b));
  return p + (end - b);
}

// ".0" after a fixed form without a point, where JSON wants the text to read back as a float.
char* point_zero(char* p, bool json) {
  if (json) {
    p[0] = '.';
    p[1] = '0';
    p += 2;
  }
  return p;
}

// significand * 10^exponent (the value `a`), significand != 0.
template <class F>
[[gnu::noinline]] char* layout(char* p, uint64_t significand, int exponent, F a, bool json) {
  while (significand % 10 == 0) {
    significand /= 10;
    ++exponent;
  }
  const int n = digit_count(significand);
  const int sci_exp = exponent + n - 1;
  const int abs_exp = sci_exp < 0 ? -sci_exp : sci_exp;
  const int sci_len = n + (n > 1) + 2 + (abs_exp >= 100 ? 3 : 2);
  const int fixed_len = exponent >= 0 ? n + exponent : -exponent < n ? n + 1 : 2 - exponent;
  if (fixed_len <= sci_len) {
    if (exponent >= 0) {  // 12300, every digit exact (the value is below 10^22)
      return point_zero(put_integer(p, static_cast<unsigned __int128>(a)), json);
    }
    if (-exponent < n) {  // 1.23
      const int whole = n + exponent;
      put_digits(p + n + 1, significand);
      for (int k = 0; k < whole; ++k) p[k] = p[k + 1];
      p[whole] = '.';
      return p + n + 1;
    }
    // 0.00123
    const int zeros = -exponent - n;
    p[0] = '0';
    p[1] = '.';
    std::memset(p + 2, '0', static_cast<size_t>(zeros));
    put_digits(p + 2 + zeros + n, significand);
    return p + 2 + zeros + n;
  }
  // 1.23e+45
  put_digits(p + n + 1, significand);
  p[0] = p[1];
  if (n > 1) {
    p[1] = '.';
    p += n + 1;
  } else {
    p += 1;
  }
  *p++ = 'e';
  *p++ = sci_exp < 0 ? '-' : '+';
  if (abs_exp >= 100) {
    *p++ = static_cast<char>('0' + abs_exp / 100);
    std::memcpy(p, kPairs + 2 * (abs_exp % 100), 2);
  } else {
    std::memcpy(p, kPairs + 2 * abs_exp, 2);
  }
  return p + 2;
}

constexpr auto kPowersOfFive = [] {
  std::array<uint64_t, 22> p{1};
  for (size_t k = 1; k < p.size(); ++k) p[k] = p[k - 1] * 5;
  return p;
}();

// m * 5^j stays below Limit for every m below kOddLimits<Limit>[j].
template <uint64_t Limit>
constexpr auto kOddLimits = [] {
  std::array<uint64_t, 22> l{};
  for (size_t k = 0; k < l.size(); ++k) l[k] = Limit / kPowersOfFive[k];
  return l;
}();

// The j digits of v (below 10^j), zeros in front, right-aligned at `end`.
void put_digits_padded(char* end, uint64_t v, int j) {
  if (j <= 2) {  // .5, .25: most such fractions
    if (j == 2) std::memcpy(end - 2, kPairs + 2 * v, 2);
    else end[-1] = static_cast<char>('0' + v);
    return;
  }
  for (; j >= 2; j -= 2, v /= 100) std::memcpy(end -= 2, kPairs + 2 * (v % 100), 2);
  if (j) end[-1] = static_cast<char>('0' + v);
}

// v = m * 2^-j (m odd, 0 < j <= 21, m * 5^j below kOddLimits[j]) is exactly the decimal
// m * 5^j * 10^-j. With at most digits10 significant digits (15 for double, 6 for float) no
// other decimal of as few digits reads back to v, so those are the shortest digits. Writes them
// as std::to_chars does.
template <class F>
char* short_binary_fraction(char* p, F v, uint64_t m, int j, bool json) {
  const uint64_t whole = m >> j;
  const uint64_t fraction = (m & ((uint64_t{1} << j) - 1)) * kPowersOfFive[j];
  if (whole == 0) {
    // 0.00123 unless 1.23e-05 is shorter
    const int n = digit_count(fraction);
    if (j - n > 2 + (n > 1)) return layout(p, fraction, -j, v, json);
    *p++ = '0';
  } else {
    const int n = digit_count(whole);
    put_digits(p + n, whole);
    p += n;
  }
  *p++ = '.';
  put_digits_padded(p + j, fraction, j);
  return p + j;
}

// Dragonbox digits, for what the fast paths leave.
template <class F>
[[gnu::noinline]] char* shortest_general(char* p, F v, bool json) {
  auto d = fmt::detail::dragonbox::to_decimal(v);
  return layout(p, d.significand, d.exponent, v, json);
}

template <class F>
char* shortest(char* p, F v, bool json) {
  using Bits = std::conditional_t<sizeof(F) == 8, uint64_t, uint32_t>;
  constexpr int kFraction = std::numeric_limits<F>::digits - 1;
  constexpr int kBias = std::numeric_limits<F>::max_exponent - 1 + kFraction;
  constexpr Bits kMagnitude = ~Bits{0} >> 1;
  constexpr uint64_t kLimit = sizeof(F) == 8 ? 1000000000000000ull : 1000000ull;
  const auto bits = std::bit_cast<Bits>(v);
  if (bits & ~kMagnitude) *p++ = '-';
  const F a = std::bit_cast<F>(static_cast<Bits>(bits & kMagnitude));
  const int biased = static_cast<int>((bits & kMagnitude) >> kFraction);
  uint64_t m = (bits & ((Bits{1} << kFraction) - 1)) | (uint64_t{1} << kFraction);
  const int tz = std::countr_zero(m);
  const int j = kBias - biased - tz;
  // Whole numbers of up to five digits (zero too): fixed is never longer than scientific.
  if ((j <= 0 || a == 0) && a < F(100000)) {
    const auto i = static_cast<uint32_t>(a);
    const int n = digit_count(i);
    put_digits(p + n, i);
    return point_zero(p + n, json);
  }
  m >>= tz;
  if (biased != 0 && j > 0 && j <= 21 && m < kOddLimits<kLimit>[j]) return short_binary_fraction(p, a, m, j, json);
  return shortest_general(p, a, json);
}

}  // namespace

char* shortest_chars(char* p, double v) noexcept { return shortest(p, v, false); }
char* shortest_chars(char* p, float v) noexcept { return shortest(p, v, false); }
char* json_float_chars(char* p, double v) noexcept { return shortest(p, v, true); }
char* json_float_chars(char* p, float v) noexcept { return shortest(p, v, true); }

}  // namespace vlm::util
