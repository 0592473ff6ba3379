// parseReal and formatReal against a plain reading of the number notation.
//
// The input, taken whole, is a token: parseReal must give a value exactly when
// a simple recogniser of the longest numeric prefix finds one, and that value
// must be what strtof makes of the same prefix. Each aligned group of four
// bytes is also a float bit pattern whose text must match a reference
// formatter and read back to the same bits.

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "files/number-text.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view token, const std::string& detail = {})
{
    std::fprintf(stderr, "fuzz-parse-real: %s\n  token (%zu bytes):", what, token.size());
    for (unsigned char c : token) {
        std::fprintf(stderr, " %02x", c);
    }
    std::fprintf(stderr, "\n  %s\n", detail.c_str());
    std::abort();
}

std::uint32_t bitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }

std::string describeFloat(float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.9g (bits %08x)", double(value), unsigned(bitsOf(value)));
    return text;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool startsWithWord(std::string_view text, std::string_view lowerWord)
{
    if (text.size() < lowerWord.size()) {
        return false;
    }
    for (std::size_t i = 0; i < lowerWord.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
        if (c != lowerWord[i]) {
            return false;
        }
    }
    return true;
}

enum class Kind { Infinity, NaN, Decimal };

struct Recognised {
    Kind kind = Kind::Decimal;
    bool negative = false;
    std::size_t length = 0; // of the numeric prefix, sign included
    std::string decimal;    // Decimal only: the prefix as strtof spells it, unsigned
};

// The longest prefix of token that is a number: an optional sign (+, -, ~),
// then "inf", "infinity" or "nan" in any case, or digits with an optional
// fraction (". digits") or ". digits", then an optional exponent (e or E, an
// optional sign, digits). Parts that do not complete are not taken.
std::optional<Recognised> recognise(std::string_view token)
{
    Recognised r;
    std::size_t i = 0;
    if (i < token.size() && (token[i] == '+' || token[i] == '-' || token[i] == '~')) {
        r.negative = token[i] != '+';
        ++i;
    }
    const std::string_view rest = token.substr(i);
    if (startsWithWord(rest, "infinity")) {
        r.kind = Kind::Infinity;
        r.length = i + 8;
        return r;
    }
    if (startsWithWord(rest, "inf")) {
        r.kind = Kind::Infinity;
        r.length = i + 3;
        return r;
    }
    if (startsWithWord(rest, "nan")) {
        r.kind = Kind::NaN;
        r.length = i + 3;
        return r;
    }

    std::size_t wholeDigits = 0;
    while (i < token.size() && isDigit(token[i])) {
        r.decimal += token[i++];
        ++wholeDigits;
    }
    if (i + 1 < token.size() && token[i] == '.' && isDigit(token[i + 1])) {
        r.decimal += token[i++];
        while (i < token.size() && isDigit(token[i])) {
            r.decimal += token[i++];
        }
    } else if (wholeDigits == 0) {
        return std::nullopt;
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        std::size_t j = i + 1;
        bool negativeExponent = false;
        if (j < token.size() && (token[j] == '+' || token[j] == '-' || token[j] == '~')) {
            negativeExponent = token[j] != '+';
            ++j;
        }
        if (j < token.size() && isDigit(token[j])) {
            r.decimal += negativeExponent ? "e-" : "e";
            while (j < token.size() && isDigit(token[j])) {
                r.decimal += token[j++];
            }
            i = j;
        }
    }
    r.length = i;
    return r;
}

// The nearest float to a recognised decimal, rounded by the C library.
float referenceMagnitude(const std::string& decimal)
{
    errno = 0;
    return std::strtof(decimal.c_str(), nullptr);
}

// The notation written out from its rules: 12 significant digits with trailing
// zeros dropped, then whole, fixed or scientific form by digit count and
// exponent; "~" for minus.
std::string referenceFormat(float value)
{
    if (std::isnan(value)) {
        return "nan";
    }
    if (value < 0) {
        return "~" + referenceFormat(-value);
    }
    if (std::isinf(value)) {
        return "inf";
    }
    if (value == 0) {
        return "0";
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.11e", double(value));
    std::string digits(1, buffer[0]);
    digits.append(buffer + 2, 11);
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }
    const int n = int(digits.size());
    const int e = std::atoi(std::strchr(buffer, 'e') + 1);
    const int limit = n == 1 ? 3 : n + 3;

    if (e < limit && e >= n - 1) {
        return digits + std::string(std::size_t(e - n + 1), '0');
    }
    if (e >= 0 && e < n - 1) {
        return digits.substr(0, std::size_t(e + 1)) + "." + digits.substr(std::size_t(e + 1));
    }
    if (e < 0 && e >= (n == 1 ? -2 : -3)) {
        return "0." + std::string(std::size_t(-e - 1), '0') + digits;
    }
    std::string text = digits.substr(0, 1);
    if (n > 1) {
        text += "." + digits.substr(1);
    }
    text += "E";
    text += e < 0 ? "~" + std::to_string(-e) : std::to_string(e);
    return text;
}

// formatReal's text for a value that parseReal gave or that the input spelled
// as bits: it matches the reference, is short, is a number from end to end,
// and reads back to the same bits (NaN as NaN, negative zero as zero).
void checkFormatted(float value, std::string_view origin)
{
    const std::string text = formatReal(value);
    const std::string expected = referenceFormat(value);
    if (text != expected) {
        fail("formatReal differs from the notation", origin,
             describeFloat(value) + " gave \"" + text + "\", expected \"" + expected + "\"");
    }
    char written[MAX_REAL_TEXT + 8];
    std::memset(written, '#', sizeof written);
    char* end = writeReal(written, value);
    if (end - written > MAX_REAL_TEXT || std::string_view(written, std::size_t(end - written)) != text ||
        written[MAX_REAL_TEXT] != '#') {
        fail("writeReal differs from formatReal or writes past MAX_REAL_TEXT", origin, text);
    }
    const std::optional<Recognised> whole = recognise(text);
    if (!whole || whole->length != text.size()) {
        fail("formatReal text is not a number from end to end", origin, text);
    }
    const std::optional<float> back = parseReal(text);
    if (!back) {
        fail("formatReal text does not parse", origin, text);
    }
    if (std::isnan(value)) {
        if (!std::isnan(*back)) {
            fail("nan does not read back as NaN", origin, describeFloat(*back));
        }
        return;
    }
    const float expectedBack = value == 0 ? 0.0f : value;
    if (bitsOf(*back) != bitsOf(expectedBack)) {
        fail("formatReal text reads back to other bits", origin,
             describeFloat(value) + " -> \"" + text + "\" -> " + describeFloat(*back));
    }
}

void checkToken(std::string_view token)
{
    const std::optional<float> parsed = parseReal(token);
    const std::optional<Recognised> reference = recognise(token);
    if (parsed.has_value() != reference.has_value()) {
        fail(parsed ? "parseReal gave a value where no prefix is a number"
                    : "parseReal gave nothing where a prefix is a number",
             token, parsed ? describeFloat(*parsed) : std::string(token.substr(0, reference->length)));
    }
    if (!parsed) {
        return;
    }
    const float value = *parsed;
    const std::string prefix(token.substr(0, reference->length));
    switch (reference->kind) {
    case Kind::NaN:
        if (!std::isnan(value)) {
            fail("a nan prefix did not give NaN", token, describeFloat(value));
        }
        break;
    case Kind::Infinity:
        if (!std::isinf(value) || std::signbit(value) != reference->negative) {
            fail("an infinity prefix gave another value", token, prefix + " -> " + describeFloat(value));
        }
        break;
    case Kind::Decimal: {
        const float magnitude = referenceMagnitude(reference->decimal);
        const float expected = reference->negative ? -magnitude : magnitude;
        if (std::signbit(value) != reference->negative) {
            fail("parseReal lost the sign", token, prefix + " -> " + describeFloat(value));
        }
        // Beyond the largest float the value read is the reader's own choice;
        // the nearest representable answers are infinity and the largest float.
        const bool overflow = std::isinf(magnitude);
        const bool acceptable =
            bitsOf(value) == bitsOf(expected) || (overflow && std::fabs(value) == std::numeric_limits<float>::max());
        if (!acceptable) {
            fail("parseReal is not the nearest float", token,
                 prefix + " -> " + describeFloat(value) + ", expected " + describeFloat(expected));
        }
        break;
    }
    }
    checkFormatted(value, token);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view token(reinterpret_cast<const char*>(data), size);
    checkToken(token);
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        std::uint32_t bits;
        std::memcpy(&bits, data + i, 4);
        checkFormatted(std::bit_cast<float>(bits), token.substr(i, 4));
    }
    return 0;
}
