#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The number notation of both files: "~" for minus, "E" exponents, 12
// significant digits, so every finite float reads back bit for bit.

// The longest text formatReal can give ("~1.23456789012E~38" and the like).
inline constexpr int MAX_REAL_TEXT = 24;

// Writes the text of value at out (room for MAX_REAL_TEXT chars) and returns
// the end of what was written. No terminating NUL.
char* writeReal(char* out, float value);

std::string formatReal(float value);

// Reads the longest numeric prefix of token; nothing when no prefix is a number.
std::optional<float> parseReal(std::string_view token);

// How many significant digits a number's value is read from; a nonzero digit
// beyond them only tells the value lies above the ones kept.
inline constexpr int MAX_SCANNED_DIGITS = 120;

// A number whose text comes in pieces, read as they come: only what can still
// change its value is held, so a run of digits of any length takes no more
// room than a short one. Scanning a token's pieces in turn and then
// finishReal gives what parseReal gives for the whole token.
struct RealScan {
    enum class Part : std::uint8_t {
        START,
        SIGNED,
        WORD, // letters, for "inf" and "nan"
        WHOLE,
        POINT,
        FRACTION,
        EXPONENT_MARK,
        EXPONENT_SIGN,
        EXPONENT,
        DONE, // the numeric prefix is over; the rest of the token is not read
    };
    Part part = Part::START;
    bool negative = false;
    bool anyDigit = false;
    bool dropped = false; // a nonzero digit beyond the ones kept
    bool exponentMarked = false;
    bool exponentNegative = false;
    int kept = 0;
    int wordLength = 0;
    char word[3] = {};
    char digits[MAX_SCANNED_DIGITS] = {}; // the significant ones, leading zeros left out
    std::int64_t pointShift = 0;          // where the point sits after the first of them
    std::int64_t exponent = 0;            // saturated far beyond any that matters
};

void scanReal(RealScan& scan, std::string_view text);
std::optional<float> finishReal(const RealScan& scan);
