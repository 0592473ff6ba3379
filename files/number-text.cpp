#include "files/number-text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace {

inline constexpr int SIGNIFICANT_DIGITS = 12;

// A float's exact value or a rounding boundary between two floats has at most
// 113 significant decimal digits, so keeping 120 and standing in a single 1 for
// any nonzero rest leaves the nearest float unchanged.
inline constexpr int MAX_PARSED_DIGITS = 120;

// Decimal exponents of the leading digit beyond which no float is near:
// 10^39 exceeds the largest float, and 10^-46 is below half of the smallest
// subnormal (about 7.0e-46).
inline constexpr std::int64_t MAX_LEADING_EXPONENT = 38;
inline constexpr std::int64_t MIN_LEADING_EXPONENT = -46;

// Large enough to saturate every exponent that matters, small enough that
// adding any string length to it cannot overflow.
inline constexpr std::int64_t EXPONENT_CAP = 1'000'000'000'000;

char* writeWord(char* out, std::string_view word) {
  for (char c : word) *out++ = c;
  return out;
}

char* writeZeros(char* out, int count) {
  for (int i = 0; i < count; ++i) *out++ = '0';
  return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char lowerCase(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// True when text starts with word, ignoring the case of letters; word is lower case.
bool startsWithWord(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lowerCase(text[i]) != word[i]) return false;
  return true;
}

float withSign(bool negative, float magnitude) { return negative ? -magnitude : magnitude; }

}  // namespace

char* writeReal(char* out, float value) {
  if (std::isnan(value)) return writeWord(out, "nan");
  if (value < 0) {
    *out++ = '~';
    value = -value;
  }
  if (std::isinf(value)) return writeWord(out, "inf");
  if (value == 0) {
    *out++ = '0';
    return out;
  }

  // "d.ddddddddddde±XX": widening to double is exact, and to_chars rounds the
  // exact value to 12 significant digits, ties to even.
  char buffer[32];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, double(value),
                            std::chars_format::scientific, SIGNIFICANT_DIGITS - 1)
                  .ptr;
  char digits[SIGNIFICANT_DIGITS];
  digits[0] = buffer[0];
  for (int i = 1; i < SIGNIFICANT_DIGITS; ++i) digits[i] = buffer[i + 1];
  int n = SIGNIFICANT_DIGITS;
  while (n > 1 && digits[n - 1] == '0') --n;

  const char* exponentText = buffer + SIGNIFICANT_DIGITS + 2;  // the sign after 'e'
  int e = 0;
  for (const char* p = exponentText + 1; p < end; ++p) e = e * 10 + (*p - '0');
  if (*exponentText == '-') e = -e;

  const int limit = n == 1 ? 3 : n + 3;
  if (e < limit && e >= n - 1) {
    out = writeWord(out, {digits, std::size_t(n)});
    return writeZeros(out, e - n + 1);
  }
  if (e >= 0 && e < n - 1) {
    out = writeWord(out, {digits, std::size_t(e + 1)});
    *out++ = '.';
    return writeWord(out, {digits + e + 1, std::size_t(n - e - 1)});
  }
  if (e < 0 && e >= (n == 1 ? -2 : -3)) {
    out = writeWord(out, "0.");
    out = writeZeros(out, -e - 1);
    return writeWord(out, {digits, std::size_t(n)});
  }

  *out++ = digits[0];
  if (n > 1) {
    *out++ = '.';
    out = writeWord(out, {digits + 1, std::size_t(n - 1)});
  }
  *out++ = 'E';
  if (e < 0) {
    *out++ = '~';
    e = -e;
  }
  return std::to_chars(out, out + 4, e).ptr;
}

std::string formatReal(float value) {
  char text[MAX_REAL_TEXT];
  return std::string(text, writeReal(text, value));
}

std::optional<float> parseReal(std::string_view token) {
  const char* p = token.data();
  const char* const end = p + token.size();

  bool negative = false;
  if (p < end && (*p == '+' || *p == '-' || *p == '~')) {
    negative = *p != '+';
    ++p;
  }
  const std::string_view rest(p, std::size_t(end - p));
  if (startsWithWord(rest, "inf")) return withSign(negative, std::numeric_limits<float>::infinity());
  if (startsWithWord(rest, "nan")) return withSign(negative, std::numeric_limits<float>::quiet_NaN());

  // The significant digits go into a small buffer as "ddd...e<exponent>" for
  // from_chars; pointShift counts how far the decimal point sits after the
  // first significant digit, so leading zeros and long strings cost nothing.
  char digits[MAX_PARSED_DIGITS + 1 + 1 + 24];
  int kept = 0;
  bool dropped = false;  // a nonzero digit beyond the ones kept
  std::int64_t pointShift = 0;
  bool sawDigit = false;

  auto takeDigit = [&](char c) {
    if (kept == 0 && c == '0') return false;
    if (kept < MAX_PARSED_DIGITS)
      digits[kept++] = c;
    else if (c != '0')
      dropped = true;
    return true;
  };

  for (; p < end && isDigit(*p); ++p) {
    sawDigit = true;
    if (takeDigit(*p)) ++pointShift;
  }
  if (p + 1 < end && *p == '.' && isDigit(p[1])) {
    for (++p; p < end && isDigit(*p); ++p) {
      sawDigit = true;
      if (!takeDigit(*p)) --pointShift;
    }
  }
  if (!sawDigit) return std::nullopt;

  std::int64_t exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    bool exponentNegative = false;
    if (q < end && (*q == '+' || *q == '-' || *q == '~')) {
      exponentNegative = *q != '+';
      ++q;
    }
    if (q < end && isDigit(*q)) {
      for (; q < end && isDigit(*q); ++q)
        if (exponent < EXPONENT_CAP) exponent = exponent * 10 + (*q - '0');
      if (exponentNegative) exponent = -exponent;
    }
  }

  if (kept == 0) return withSign(negative, 0.0f);
  const std::int64_t leadingExponent = pointShift - 1 + exponent;
  if (leadingExponent > MAX_LEADING_EXPONENT)
    return withSign(negative, std::numeric_limits<float>::infinity());
  if (leadingExponent < MIN_LEADING_EXPONENT) return withSign(negative, 0.0f);

  if (dropped) digits[kept++] = '1';
  char* q = digits + kept;
  *q++ = 'e';
  q = std::to_chars(q, digits + sizeof digits, leadingExponent - (kept - 1)).ptr;

  float magnitude = 0;
  const auto result = std::from_chars(digits, q, magnitude);
  // Out of range means the nearest float is infinite or zero; from_chars then
  // leaves magnitude alone, so pick it from which end the value lies at.
  if (result.ec == std::errc::result_out_of_range)
    magnitude = leadingExponent > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
  return withSign(negative, magnitude);
}
