/*
 * Feeds byte strings to escaped and compares the result with the text expected, then checks that
 * escapedSize gives the length of that same text. Each row of the table is independent, and its
 * label is printed when a check fails. Bytes that are not shown as they are come out as four
 * characters, a backslash, an x and two lowercase hex digits, while a backslash is doubled.
 */
#include "files/message-text.h"

#include <gtest/gtest.h>

namespace {

TEST(MessageText, ControlCharactersInvalidBytesAndBackslashesAreEscapedAndTheRestShown)
{
    const struct {
        const char* what;
        // A std::string, not a char pointer, because one input holds a NUL in its middle and is
        // built with an explicit length of 8.
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain ASCII", "fonts/lower-case-z.tsl", "fonts/lower-case-z.tsl"},
        {"empty", "", ""},
        {"printable UTF-8 of each length", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
         "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
        {"a terminal's escape sequence", "evil\x1b[2K\rtessella: saved\x1b[K",
         "evil\\x1b[2K\\x0dtessella: saved\\x1b[K"},
        {"line feed, tab, NUL and DEL", std::string("a\nb\tc\0d\x7f", 8), "a\\x0ab\\x09c\\x00d\\x7f"},
        {"a backslash, so that no name passes for an escape", "a\\x1b", "a\\\\x1b"},
        {"C1 controls in UTF-8",
         "\xc2\x9b"
         "2K \xc2\x85 \xc2\xa0",
         "\\xc2\\x9b2K \\xc2\\x85 \xc2\xa0"},
        {"bytes that begin no sequence", "\xff\xfe\x80\xc0\xc1\xf5", "\\xff\\xfe\\x80\\xc0\\xc1\\xf5"},
        {"overlong forms", "\xe0\x80\xaf \xf0\x80\x80\xaf", "\\xe0\\x80\\xaf \\xf0\\x80\\x80\\xaf"},
        {"a surrogate and past U+10FFFF", "\xed\xa0\x80 \xf4\x90\x80\x80", "\\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80"},
        {"sequences cut short", "\xc3 \xe2\x82 \xf0\x9f\x98", "\\xc3 \\xe2\\x82 \\xf0\\x9f\\x98"},
        {"a sequence cut at the end", "ok\xe2\x82", "ok\\xe2\\x82"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escaped(c.text), c.shown) << c.what;
        // For the row with line feed, tab, NUL and DEL, four letters and four escapes of four
        // characters make 20.
        EXPECT_EQ(escapedSize(c.text), c.shown.size()) << c.what;
    }
}

} // namespace
