/*
 * Checks formatReal and writeReal, which turn a float into text, and parseReal, which turns text
 * back. Two tables give the exact result for chosen inputs, among them ties, subnormals and values
 * past the float range. The remaining tests have no table of results: expectRoundTrip writes a
 * value, reads it back and compares, over random, extreme and neighbouring floats. Apart from NaN,
 * parsed floats are compared by their bits, so 0 and -0 count as different. In the written text ~
 * is the minus sign, also in an exponent.
 */
#include "files/number-text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NAN_VALUE = std::numeric_limits<float>::quiet_NaN();
constexpr float MAX_FLOAT = std::numeric_limits<float>::max();
constexpr float MIN_SUBNORMAL = std::numeric_limits<float>::denorm_min();

// 2^-150, half of the smallest subnormal, written out exactly.
const std::string HALF_MIN_SUBNORMAL =
    "7.00649232162408535461864791644958065640130970938257885878534141944895541342930300743319094181060791015625e-46";
// 3 * 2^-150, halfway between the two smallest subnormals.
const std::string THREE_HALVES_MIN_SUBNORMAL =
    "2.101947696487225606385594374934874196920392912814773657635602425834686624028790902229957282543182373046875e-45";
// 2^128 - 2^103, halfway between the largest float and 2^128.
const std::string HALF_PAST_MAX = "3.40282356779733661637539395458142568448e38";
// 1 + 2^-24, halfway between 1 and the next float.
const std::string HALF_PAST_ONE = "1.000000059604644775390625";

float fromBits(std::uint32_t bits) { return std::bit_cast<float>(bits); }
std::uint32_t bitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }
std::string repeated(char c, std::size_t count) { return std::string(count, c); }

struct FormatCase {
    float value;
    std::string text;
};

TEST(FormatReal, WritesEachValueInItsForm)
{
    // Up to twelve significant digits are written and trailing zeros dropped: 0.1f is
    // 0.10000000149011..., whose twelve digits 100000001490 lose the last zero. Among the small
    // whole numbers the shorter form wins: 1000 takes four characters against three for 1E3, while
    // 1500 takes four against five for 1.5E3. On a tie, as with 15000 and 1.5E4, the plain form
    // stays.
    const std::vector<FormatCase> cases = {
        {0.0f, "0"},
        {-0.0f, "0"},
        {1.0f, "1"},
        {-1.0f, "~1"},
        {0.5f, "0.5"},
        {-0.75f, "~0.75"},
        {0.1f, "0.10000000149"},
        {1.0f / 3.0f, "0.333333343267"},
        {-13.0f / 15.0f, "~0.866666674614"},
        {1.0f / 15.0f, "0.0666666701436"},
        {0.001f, "0.0010000000475"},
        {0.00015f, "1.50000007125E~4"},
        {0.0001f, "9.99999974738E~5"},
        {100.0f, "100"},
        {1000.0f, "1E3"},
        {1500.0f, "1500"},
        {15000.0f, "15000"},
        {150000.0f, "1.5E5"},
        {1e10f, "1E10"},
        {3e38f, "3.0000000055E38"},
        {NAN_VALUE, "nan"},
        {-NAN_VALUE, "nan"},
        {INF, "inf"},
        {-INF, "~inf"},
        // Every value from 0.001 up to 0.01 with more than one digit stays fixed.
        {0.01f, "0.00999999977648"},
        {0.002f, "0.00200000009499"},
        {-0.05f, "~0.0500000007451"},
        {10.0f, "10"},
        {12.5f, "12.5"},
        {125000.0f, "125000"},
        {1250000.0f, "1.25E6"},
        {16777216.0f, "16777216"},
        // Twelve digits reach the limit: a whole number with zeros, then scientific.
        {123456789e6f, "123456788103000"},
        {123456789e7f, "1.23456794814E15"},
        {MAX_FLOAT, "3.40282346639E38"},
        {-MAX_FLOAT, "~3.40282346639E38"},
        {std::numeric_limits<float>::min(), "1.17549435082E~38"},
        {fromBits(0x007fffff), "1.17549421069E~38"},
        {MIN_SUBNORMAL, "1.40129846432E~45"},
        {-MIN_SUBNORMAL, "~1.40129846432E~45"},
        // Exact ties at the 13th digit: 2^-18 = 3.814697265625e-6 keeps its even
        // 2, 3 * 2^-17 = 2.288818359375e-5 rounds its odd 7 up.
        {std::ldexp(1.0f, -18), "3.81469726562E~6"},
        {std::ldexp(3.0f, -17), "2.28881835938E~5"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(formatReal(value), text) << "bits 0x" << std::hex << bitsOf(value);

        char buffer[MAX_REAL_TEXT + 1];
        // The char behind the MAX_REAL_TEXT allowed ones is a marker: if writeReal wrote one too
        // many, the # would be gone. The text ends at the returned pointer; no terminating zero is
        // relied on.
        buffer[MAX_REAL_TEXT] = '#';
        char* end = writeReal(buffer, value);
        EXPECT_EQ(std::string(buffer, end), text);
        EXPECT_EQ(buffer[MAX_REAL_TEXT], '#');
    }
}

// An empty value means that the token does not start with a number. Text that merely follows a
// number does not make it empty.
struct ParseCase {
    std::string token;
    std::optional<float> value; // NaN here means "some NaN"
};

// The number ends where the next character no longer fits. In 2e+ the exponent has no digits, so
// only 2 is read, and 1e~~5 is 1 because a second sign does not fit. A point with no digit after
// it ends the number as well: 5.e3 is 5, not 5000. One sign may lead, as ~, - or +, and a leading
// space gives no number.
TEST(ParseReal, ReadsTheLongestNumericPrefix)
{
    // Size is judged by digits and exponent together: 1 with 5000 zeros and e-5000 is exactly 1,
    // though each part alone is far outside the float range. Values too large become infinity and
    // values too small become zero, both with the sign kept; neither gives an empty result.
    const std::vector<ParseCase> cases = {
        {"0.5", 0.5f},
        {"~0.5", -0.5f},
        {"-0.5", -0.5f},
        {"+0.5", 0.5f},
        {".5", 0.5f},
        {"~.5", -0.5f},
        {"5E~1", 0.5f},
        {"5e-1", 0.5f},
        {"5e+0", 5.0f},
        {"1E~05", 1e-5f},
        {"1e00005", 1e5f},
        {"0.5abc", 0.5f},
        {"5.", 5.0f},
        {"5.e3", 5.0f},
        {"1.5.5", 1.5f},
        {"2e", 2.0f},
        {"2e+", 2.0f},
        {"2E~", 2.0f},
        {"2ex", 2.0f},
        {"2e5x", 2e5f},
        {"1e~5", 1e-5f},
        {"1.5E~45x", 1.5e-45f},
        {"1.5E~4~", 1.5e-4f},
        {"1E~045", 1e-45f},
        {"1e~5~5", 1e-5f},
        {"1e~~5", 1.0f},
        {"12~45", 12.0f},
        {"5.e~3", 5.0f},
        {"5.E3", 5.0f},
        {"00012", 12.0f},
        {"1E3", 1000.0f},
        {"0.10000000149", 0.1f},
        {"~0.866666674614", -13.0f / 15.0f},
        {"3.0000000055E38", 3e38f},
        {"1.40129846432E~45", MIN_SUBNORMAL},
        {"0", 0.0f},
        {"0.000", 0.0f},
        {"~0", -0.0f},
        {"-0e5", -0.0f},
        {"~0.0E~99999999999", -0.0f},
        {"", std::nullopt},
        {"~", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"x", std::nullopt},
        {"y", std::nullopt},
        {"X", std::nullopt},
        {".", std::nullopt},
        {"~.", std::nullopt},
        {"e5", std::nullopt},
        {".e5", std::nullopt},
        {"+-1", std::nullopt},
        {"~~1", std::nullopt},
        {" 1", std::nullopt},
        {"in", std::nullopt},
        {"na", std::nullopt},
        {"inf", INF},
        {"INF", INF},
        {"Infinity", INF},
        {"iNfInItY", INF},
        {"infinityx", INF},
        {"infx", INF},
        {"+inf", INF},
        {"~inf", -INF},
        {"-Infinity", -INF},
        {"nan", NAN_VALUE},
        {"NaN", NAN_VALUE},
        {"-nan", NAN_VALUE},
        {"~nan", NAN_VALUE},
        {"nanx", NAN_VALUE},
        // Beyond the float range, and exponents beyond 32 and 64 bits.
        {"1e39", INF},
        {"3.5e38", INF},
        {"~3.5e38", -INF},
        {"1e99999999999", INF},
        {"~1e99999999999", -INF},
        {"1e2147483648", INF},
        {"1e99999999999999999999999999", INF},
        {"1e-99999999999", 0.0f},
        {"~1e-99999999999", -0.0f},
        {"1e-2147483649", 0.0f},
        {"1e-99999999999999999999999999", 0.0f},
        {"0e99999999999", 0.0f},
        {"1e-46", 0.0f},
        {"~1e-50", -0.0f},
        // Around the largest float: below the halfway point to 2^128 it stays
        // finite, at it the tie goes to the even side, which is infinity.
        {"3.4028235677973366e38", MAX_FLOAT},
        {"3.40282356779733661637539395458142568447e38", MAX_FLOAT},
        {HALF_PAST_MAX, INF},
        {"~" + HALF_PAST_MAX, -INF},
        // Around the smallest subnormal.
        {"1e-45", MIN_SUBNORMAL},
        {"1.4e-45", MIN_SUBNORMAL},
        {"7.1e-46", MIN_SUBNORMAL},
        {"7e-46", 0.0f},
        {"7.0064923216240853e-46", 0.0f},
        {"7.0064923216240854e-46", MIN_SUBNORMAL},
        {HALF_MIN_SUBNORMAL, 0.0f},
        {"~" + HALF_MIN_SUBNORMAL, -0.0f},
        {HALF_MIN_SUBNORMAL.substr(0, HALF_MIN_SUBNORMAL.find('e')) + repeated('0', 40) + "1e-46", MIN_SUBNORMAL},
        {THREE_HALVES_MIN_SUBNORMAL, 2 * MIN_SUBNORMAL},
        // Ties go to the even neighbour; a hair above must not be rounded first to
        // a double (which lands exactly on the tie) and then to the even float.
        {HALF_PAST_ONE, 1.0f},
        {HALF_PAST_ONE + "0001", std::nextafter(1.0f, 2.0f)},
        {"1.0000000596046447753906249999", 1.0f},
        {"1.000000178813934326171875", 1.0f + std::ldexp(1.0f, -22)},
        // Long digit strings: leading zeros are free, later digits still count.
        {"1" + repeated('0', 5000), INF},
        {"0." + repeated('0', 5000) + "1", 0.0f},
        {repeated('0', 5000) + "1.5", 1.5f},
        {"1" + repeated('0', 5000) + "e-5000", 1.0f},
        {"0." + repeated('0', 5000) + "15e5001", 1.5f},
        {HALF_PAST_ONE + repeated('0', 5000), 1.0f},
        {HALF_PAST_ONE + repeated('0', 5000) + "1", std::nextafter(1.0f, 2.0f)},
        {"1e" + repeated('0', 5000) + "5", 1e5f},
        {"1" + repeated('0', 60) + "e~60", 1.0f},
        {"1.5e~3" + repeated('x', 100), 1.5e-3f},
        {"1.5e3" + repeated('x', 100), 1.5e3f},
        {"1" + repeated('0', 1'000'000), INF},
    };
    for (const auto& [token, expected] : cases) {
        // Some tokens run to a million characters, so messages show only the first 60.
        const std::string shown = token.size() > 60 ? token.substr(0, 60) + "..." : token;
        const std::optional<float> actual = parseReal(token);
        ASSERT_EQ(actual.has_value(), expected.has_value()) << shown;
        if (!expected) {
            continue;
        }
        // NaN compares unequal to itself and can have various bits, so any NaN is accepted.
        if (std::isnan(*expected)) {
            EXPECT_TRUE(std::isnan(*actual)) << shown;
        } else {
            // With == a plain 0 returned for ~0 would pass as -0; the bits tell them apart.
            EXPECT_EQ(bitsOf(*actual), bitsOf(*expected))
                << shown << " read as " << *actual << ", expected " << *expected;
        }
    }
}

// parseReal(formatReal(v)) is v for every float, except that -0 comes back as 0
// and NaN as some NaN.
void expectRoundTrip(float value)
{
    // Nine significant digits are enough to tell any two floats apart, so the up to twelve that
    // formatReal writes can bring back the same bits. A failed ASSERT leaves this function only,
    // and the caller's loop goes on to its next value.
    const std::string text = formatReal(value);
    ASSERT_LE(text.size(), std::size_t(MAX_REAL_TEXT)) << text;
    const std::optional<float> back = parseReal(text);
    ASSERT_TRUE(back.has_value()) << text;
    if (std::isnan(value)) {
        ASSERT_TRUE(std::isnan(*back)) << text;
        return;
    }
    // -0 == 0 is true, so both zeros expect the bits of +0, since formatReal writes either as 0.
    const float expected = value == 0 ? 0.0f : value;
    ASSERT_EQ(bitsOf(*back), bitsOf(expected)) << "0x" << std::hex << bitsOf(value) << " written as " << text;
}

TEST(RoundTrip, RandomBitPatterns)
{
    // A constant seed gives the same three million patterns each time, so a failure can be
    // repeated. As bits and not values are drawn, NaNs, subnormals and both signs can turn up too.
    std::mt19937 random(20240611);
    for (int i = 0; i < 3'000'000; ++i) {
        expectRoundTrip(fromBits(std::uint32_t(random())));
    }
}

TEST(RoundTrip, PowersOfTwoSubnormalsAndExtremes)
{
    // From 2^-149, the smallest subnormal, to 2^127, the largest power of two a float can hold.
    for (int exponent = -149; exponent <= 127; ++exponent) {
        expectRoundTrip(std::ldexp(1.0f, exponent));
        expectRoundTrip(-std::ldexp(1.0f, exponent));
    }
    // 0x00800000 is the smallest normal float, so counting down from it covers the largest
    // subnormals, while bits alone covers the smallest ones and 0x80000000 | bits their negatives.
    for (std::uint32_t bits = 1; bits < 0x10000; ++bits) {
        expectRoundTrip(fromBits(bits));
        expectRoundTrip(fromBits(0x00800000 - bits));
        expectRoundTrip(fromBits(0x80000000 | bits));
    }
    // Takes in the largest finite float, 0x7f7fffff, and ends with 0x7f800000, which is infinity.
    for (std::uint32_t bits = 0x7f7f0000; bits <= 0x7f800000; ++bits) {
        expectRoundTrip(fromBits(bits));
    }
    expectRoundTrip(-MAX_FLOAT);
    expectRoundTrip(-INF);
    expectRoundTrip(NAN_VALUE);
    expectRoundTrip(-0.0f);
}

TEST(RoundTrip, NeighboursOfTheExamples)
{
    const float examples[] = {1.0f,         0.5f,     0.75f,     0.1f,    1.0f / 3.0f, 13.0f / 15.0f,
                              1.0f / 15.0f, 0.001f,   0.00015f,  0.0001f, 100.0f,      1000.0f,
                              1500.0f,      15000.0f, 150000.0f, 1e10f,   3e38f,       0.01f};
    for (float example : examples) {
        for (float value : {example, -example}) {
            // A value with a short text can have neighbours that need all the digits: 1 is written
            // as 1, the float above it as 1.00000011921. Such a neighbour must not come back as
            // the round value.
            expectRoundTrip(value);
            expectRoundTrip(std::nextafter(value, INF));
            expectRoundTrip(std::nextafter(value, -INF));
        }
    }
}

} // namespace
