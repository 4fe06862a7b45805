#include "util/float_text.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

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
char* layout(char* p, uint64_t significand, int exponent, F a, bool json) {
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

template <class F>
char* shortest(char* p, F v, bool json) {
  if (std::signbit(v)) {
    *p++ = '-';
    v = -v;
  }
  // Integers of up to five digits: fixed is never longer than scientific.
  if (v < F(100000) && v == static_cast<F>(static_cast<uint32_t>(v))) {
    const auto i = static_cast<uint32_t>(v);
    const int n = digit_count(i);
    put_digits(p + n, i);
    return point_zero(p + n, json);
  }
  auto d = fmt::detail::dragonbox::to_decimal(v);
  return layout(p, d.significand, d.exponent, v, json);
}

}  // namespace

char* shortest_chars(char* p, double v) noexcept { return shortest(p, v, false); }
char* shortest_chars(char* p, float v) noexcept { return shortest(p, v, false); }
char* json_float_chars(char* p, double v) noexcept { return shortest(p, v, true); }
char* json_float_chars(char* p, float v) noexcept { return shortest(p, v, true); }

}  // namespace vlm::util
