/*
 * Makes text of unknown bytes printable by putting backslash escapes in place of what must not be
 * shown raw. One walk, eachPart, decides which parts stay and which bytes are escaped. escapedSize
 * uses it to count and writeEscaped to write, so both reach the same length. escaped runs them in
 * that order, filling a string sized beforehand.
 */
#include "files/message-text.h"

namespace {

bool continuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// The length of the valid UTF-8 sequence that starts text at offset, or 0:
// no overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t sequenceLength(std::string_view text, std::size_t offset)
{
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
    const unsigned char lead = at(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // A second byte below a0 after e0 would be an overlong form; one above 9f after ed would
        // be a surrogate.
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    // The length is tested first, so a sequence cut off by the end of text is never read past it.
    if (text.size() - offset < length || at(1) < low || at(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (!continuation(at(i))) {
            return 0;
        }
    }
    // U+0080 to U+009F are the C1 control characters.
    if (lead == 0xc2 && at(1) <= 0x9f) {
        // Both bytes are then escaped one by one: c2 9b becomes "\xc2\x9b".
        return 0;
    }
    return length;
}

// Calls put for each run of bytes shown as they are and each byte escaped.
template <typename Put, typename PutEscape>
void eachPart(std::string_view text, Put put, PutEscape putEscape)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            put(text.substr(i, 1));
            ++i;
        } else if (const std::size_t length = byte >= 0x80 ? sequenceLength(text, i) : 0; length > 0) {
            put(text.substr(i, length));
            i += length;
        } else {
            // Only one byte is passed over, so the next may still start a valid part: e2 82 41
            // becomes "\xe2\x82A".
            putEscape(byte);
            ++i;
        }
    }
}

} // namespace

std::size_t escapedSize(std::string_view text)
{
    std::size_t size = 0;
    // These sizes must match what writeEscaped writes, which checks no bounds.
    eachPart(
        text, [&](std::string_view shown) { size += shown.size(); },
        [&](unsigned char byte) { size += byte == '\\' ? 2 : 4; });
    return size;
}

char* writeEscaped(char* out, std::string_view text)
{
    static const char DIGITS[] = "0123456789abcdef";
    eachPart(
        text,
        [&](std::string_view shown) {
            for (char c : shown) {
                *out++ = c;
            }
        },
        [&](unsigned char byte) {
            *out++ = '\\';
            if (byte == '\\') {
                *out++ = '\\';
                return;
            }
            *out++ = 'x';
            *out++ = DIGITS[byte >> 4];
            *out++ = DIGITS[byte & 0xf];
        });
    return out;
}

std::string escaped(std::string_view text)
{
    std::string result(escapedSize(text), '\0');
    writeEscaped(result.data(), text);
    return result;
}
