#include "files/number-text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

namespace {

inline constexpr int SIGNIFICANT_DIGITS = 12;

// A float's exact value or a rounding boundary between two floats has at most
// 113 significant decimal digits, so keeping 120 and standing in a single 1 for
// any nonzero rest leaves the nearest float unchanged.
inline constexpr int MAX_PARSED_DIGITS = MAX_SCANNED_DIGITS;

// Decimal exponents of the leading digit beyond which no float is near:
// 10^39 exceeds the largest float, and 10^-46 is below half of the smallest
// subnormal (about 7.0e-46).
inline constexpr std::int64_t MAX_LEADING_EXPONENT = 38;
inline constexpr std::int64_t MIN_LEADING_EXPONENT = -46;

// Large enough to saturate every exponent that matters, small enough that
// adding any string length to it cannot overflow.
inline constexpr std::int64_t EXPONENT_CAP = 1'000'000'000'000;

// Texts up to this length are read by from_chars directly; its own exponent
// arithmetic saturates, and an out-of-range result is sorted out the long way.
inline constexpr std::size_t FAST_TEXT = 48;

char* writeWord(char* out, std::string_view word)
{
    for (char c : word) {
        *out++ = c;
    }
    return out;
}

char* writeZeros(char* out, int count)
{
    for (int i = 0; i < count; ++i) {
        *out++ = '0';
    }
    return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char lowerCase(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// True when text starts with word, ignoring the case of letters; word is lower case.
bool startsWithWord(std::string_view text, std::string_view word)
{
    if (text.size() < word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lowerCase(text[i]) != word[i]) {
            return false;
        }
    }
    return true;
}

float withSign(bool negative, float magnitude) { return negative ? -magnitude : magnitude; }

} // namespace

char* writeReal(char* out, float value)
{
    if (std::isnan(value)) {
        return writeWord(out, "nan");
    }
    if (value < 0) {
        *out++ = '~';
        value = -value;
    }
    if (std::isinf(value)) {
        return writeWord(out, "inf");
    }
    if (value == 0) {
        *out++ = '0';
        return out;
    }

    // "d.ddddddddddde±XX": widening to double is exact, and to_chars rounds the
    // exact value to 12 significant digits, ties to even.
    char buffer[32];
    char* end = std::to_chars(buffer, buffer + sizeof buffer, double(value), std::chars_format::scientific,
                              SIGNIFICANT_DIGITS - 1)
                    .ptr;
    char digits[SIGNIFICANT_DIGITS];
    digits[0] = buffer[0];
    for (int i = 1; i < SIGNIFICANT_DIGITS; ++i) {
        digits[i] = buffer[i + 1];
    }
    int n = SIGNIFICANT_DIGITS;
    while (n > 1 && digits[n - 1] == '0') {
        --n;
    }

    const char* exponentText = buffer + SIGNIFICANT_DIGITS + 2; // the sign after 'e'
    int e = 0;
    for (const char* p = exponentText + 1; p < end; ++p) {
        e = e * 10 + (*p - '0');
    }
    if (*exponentText == '-') {
        e = -e;
    }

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

std::string formatReal(float value)
{
    char text[MAX_REAL_TEXT];
    return std::string(text, writeReal(text, value));
}

namespace {

const char* skipDigits(const char* p, const char* end)
{
    while (p < end && isDigit(*p)) {
        ++p;
    }
    return p;
}

// The value of the significant digits kept (with a 1 standing in for any
// nonzero digit dropped beyond them), the decimal point pointShift places
// after the first of them, times ten to the exponent.
float decimalValue(const RealScan& scan)
{
    if (scan.kept == 0) {
        return 0.0f;
    }
    const std::int64_t exponent = scan.exponentNegative ? -scan.exponent : scan.exponent;
    const std::int64_t leadingExponent = scan.pointShift - 1 + exponent;
    if (leadingExponent > MAX_LEADING_EXPONENT) {
        return std::numeric_limits<float>::infinity();
    }
    if (leadingExponent < MIN_LEADING_EXPONENT) {
        return 0.0f;
    }

    char digits[MAX_PARSED_DIGITS + 1 + 1 + 24];
    std::memcpy(digits, scan.digits, std::size_t(scan.kept));
    int kept = scan.kept;
    if (scan.dropped) {
        digits[kept++] = '1';
    }
    char* end = digits + kept;
    *end++ = 'e';
    end = std::to_chars(end, digits + sizeof digits, leadingExponent - (kept - 1)).ptr;

    float magnitude = 0;
    // Out of range means the nearest float is infinite or zero; from_chars then
    // leaves magnitude alone, so pick it from which end the value lies at.
    if (std::from_chars(digits, end, magnitude).ec == std::errc::result_out_of_range) {
        magnitude = leadingExponent > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
    }
    return magnitude;
}

// Keeps a significant digit; false for a leading zero, which is not one.
bool takeDigit(RealScan& scan, char c)
{
    if (scan.kept == 0 && c == '0') {
        return false;
    }
    if (scan.kept < MAX_PARSED_DIGITS) {
        scan.digits[scan.kept++] = c;
    } else if (c != '0') {
        scan.dropped = true;
    }
    return true;
}

// Reads the short text [p, end) with its "~" exponent sign at sign made "-".
// Kept out of line so the common path needs no buffer of its own.
[[gnu::noinline]] std::from_chars_result readWithMinusExponent(const char* p, const char* end, const char* sign,
                                                               float& magnitude)
{
    char copy[FAST_TEXT];
    const std::size_t length = std::size_t(end - p);
    std::memcpy(copy, p, length);
    copy[sign - p] = '-';
    const auto result = std::from_chars(copy, copy + length, magnitude);
    return {p + (result.ptr - copy), result.ec};
}

using Part = RealScan::Part;

// One character of the number's text; a character that ends the numeric
// prefix ends the scan, and what follows it is not looked at.
void scanCharacter(RealScan& scan, char c)
{
    switch (scan.part) {
    case Part::START:
        if (c == '+' || c == '-' || c == '~') {
            scan.negative = c != '+';
            scan.part = Part::SIGNED;
            return;
        }
        [[fallthrough]];
    case Part::SIGNED:
        if (isDigit(c)) {
            scan.part = Part::WHOLE;
            scanCharacter(scan, c);
        } else if (c == '.') {
            scan.part = Part::POINT;
        } else {
            scan.part = Part::WORD;
            scanCharacter(scan, c);
        }
        return;
    case Part::WORD:
        scan.word[scan.wordLength++] = lowerCase(c);
        if (scan.wordLength == sizeof scan.word) {
            scan.part = Part::DONE;
        }
        return;
    case Part::WHOLE:
        if (isDigit(c)) {
            scan.anyDigit = true;
            if (takeDigit(scan, c)) {
                ++scan.pointShift;
            }
        } else if (c == '.') {
            scan.part = Part::POINT;
        } else {
            scan.part = Part::EXPONENT_MARK;
            scanCharacter(scan, c);
        }
        return;
    case Part::POINT:
        // A point needs a digit after it; without one the number ended before it.
        scan.part = isDigit(c) ? Part::FRACTION : Part::DONE;
        if (scan.part == Part::FRACTION) {
            scanCharacter(scan, c);
        }
        return;
    case Part::FRACTION:
        if (isDigit(c)) {
            scan.anyDigit = true;
            if (!takeDigit(scan, c)) {
                --scan.pointShift;
            }
        } else {
            scan.part = Part::EXPONENT_MARK;
            scanCharacter(scan, c);
        }
        return;
    case Part::EXPONENT_MARK:
        // Entered with the character after the digits: an exponent only if "e".
        if (scan.exponentMarked) {
            if (c == '+' || c == '-' || c == '~') {
                scan.exponentNegative = c != '+';
                scan.part = Part::EXPONENT_SIGN;
            } else {
                scan.part = isDigit(c) ? Part::EXPONENT : Part::DONE;
                if (scan.part == Part::EXPONENT) {
                    scanCharacter(scan, c);
                }
            }
        } else if (c == 'e' || c == 'E') {
            scan.exponentMarked = true;
        } else {
            scan.part = Part::DONE;
        }
        return;
    case Part::EXPONENT_SIGN:
        scan.part = isDigit(c) ? Part::EXPONENT : Part::DONE;
        if (scan.part == Part::EXPONENT) {
            scanCharacter(scan, c);
        } else {
            scan.exponentNegative = false;
        }
        return;
    case Part::EXPONENT:
        if (!isDigit(c)) {
            scan.part = Part::DONE;
        } else if (scan.exponent < EXPONENT_CAP) {
            scan.exponent = scan.exponent * 10 + (c - '0');
        }
        return;
    case Part::DONE:
        return;
    }
}

} // namespace

std::optional<float> parseReal(std::string_view token)
{
    const char* p = token.data();
    const char* const end = p + token.size();

    bool negative = false;
    if (p < end && (*p == '+' || *p == '-' || *p == '~')) {
        negative = *p != '+';
        ++p;
    }
    if (p == end) {
        return std::nullopt;
    }

    if (!isDigit(*p) && *p != '.') {
        const std::string_view rest(p, std::size_t(end - p));
        if (startsWithWord(rest, "inf")) {
            return withSign(negative, std::numeric_limits<float>::infinity());
        }
        if (startsWithWord(rest, "nan")) {
            return withSign(negative, std::numeric_limits<float>::quiet_NaN());
        }
        return std::nullopt;
    }

    // from_chars reads the usual short text where it stands. Its syntax differs
    // from ours in two ways only: it takes a "." without digits after it, and
    // goes on to an exponent after that ("5.e3" is 5000 to it, 5 here); and it
    // stops at a "~" exponent sign, which a copy then spells "-". A "-" put in
    // place of any "~" can only ever be read as that exponent sign.
    const char* wholeEnd = skipDigits(p, end);
    const bool bareDot = wholeEnd < end && *wholeEnd == '.' && (wholeEnd + 1 == end || !isDigit(wholeEnd[1]));
    // Written exponents have one or two digits, so their "~" is found at once.
    const char* tilde = nullptr;
    if (end - p >= 4 && !bareDot) {
        tilde = end[-2] == '~' ? end - 2 : end[-3] == '~' ? end - 3 : nullptr;
    }

    float magnitude = 0;
    std::from_chars_result result;
    const bool isShort = end - p <= std::ptrdiff_t(FAST_TEXT);
    if (tilde != nullptr && isShort) {
        result = readWithMinusExponent(p, end, tilde, magnitude);
    } else {
        result = std::from_chars(p, bareDot ? wholeEnd : end, magnitude);
    }
    // Stopped at an exponent signed with a "~" other than the one found above.
    const char* stop = result.ptr;
    if (result.ec == std::errc{} && stop + 2 < end && (*stop == 'e' || *stop == 'E') && stop[1] == '~' &&
        isDigit(stop[2])) {
        result = isShort ? readWithMinusExponent(p, end, stop + 1, magnitude)
                         : std::from_chars_result{p, std::errc::invalid_argument};
    }
    if (result.ec == std::errc{} && std::size_t(result.ptr - p) <= FAST_TEXT) {
        return withSign(negative, magnitude);
    }
    // Long texts and values beyond the float range, the long way.
    RealScan scan;
    scanReal(scan, token);
    return finishReal(scan);
}

void scanReal(RealScan& scan, std::string_view text)
{
    for (const char c : text) {
        if (scan.part == Part::DONE) {
            return;
        }
        scanCharacter(scan, c);
    }
}

std::optional<float> finishReal(const RealScan& scan)
{
    switch (scan.part) {
    case Part::START:
    case Part::SIGNED:
        return std::nullopt;
    case Part::WORD:
    case Part::DONE:
        if (scan.wordLength > 0) {
            const std::string_view word(scan.word, std::size_t(scan.wordLength));
            if (word == "inf") {
                return withSign(scan.negative, std::numeric_limits<float>::infinity());
            }
            if (word == "nan") {
                return withSign(scan.negative, std::numeric_limits<float>::quiet_NaN());
            }
            return std::nullopt;
        }
        break;
    default:
        break;
    }
    if (!scan.anyDigit) {
        return std::nullopt;
    }
    return withSign(scan.negative, decimalValue(scan));
}
