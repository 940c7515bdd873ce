/*
 * Checks the conversions between UTF-8 and UTF-16, the decoding of one code point at an index, and
 * the trimming of spaces. The Try functions answer invalid input with no value, while the decoder
 * returns kInvalidUtf8 and moves on by one byte. A loop over damaged text therefore still gets
 * ahead and can pick up at the next good byte.
 */
#include "base/utf.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf, RoundTripsPersianAndRejectsInvalidUtf8) {
    const std::string text = "پشتیبانی تاویک";
    auto wide = base::TryWiden(text);
    ASSERT_TRUE(wide.has_value());
    // Counts UTF-16 units, not bytes: 8 letters, a space and 5 letters make 14, while the UTF-8
    // text has 27 bytes.
    EXPECT_EQ(wide->size(), 14u);
    EXPECT_EQ(base::TryNarrow(*wide).value_or(""), text);
    EXPECT_FALSE(base::TryWiden("\xff\xfe").has_value());
    // 0xD800 is the first half of a surrogate pair; alone it has no UTF-8 form.
    EXPECT_FALSE(base::TryNarrow(std::wstring(1, wchar_t(0xD800))).has_value());
}

TEST(Utf, DecodeUtf8TakesWellFormedSequencesAndOneByteOfAnythingElse) {
    struct Case {
        const char* why;
        std::string in;
        char32_t want;
        // The index after the call, which starts at 0, so it is also the number of bytes taken.
        size_t next;
    } cases[] = {
        {"ASCII", "A", U'A', 1},
        {"two bytes", "\xD9\xBE", 0x067E, 2},
        {"three bytes", "\xE2\x80\x83", 0x2003, 3},
        {"four bytes, the last code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"the bytes behind it are not its own", "\xD9\xBEx", 0x067E, 2},
        {"a NUL is a code point", std::string(1, '\0'), 0, 1},
        {"a stray continuation byte", "\x80", base::kInvalidUtf8, 1},
        {"overlong two bytes (C0/C1 leads)", "\xC0\xA0", base::kInvalidUtf8, 1},
        {"overlong three bytes", "\xE0\x80\xAF", base::kInvalidUtf8, 1},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", base::kInvalidUtf8, 1},
        {"a surrogate", "\xED\xA0\x80", base::kInvalidUtf8, 1},
        {"past U+10FFFF", "\xF4\x90\x80\x80", base::kInvalidUtf8, 1},
        {"a lead byte no sequence has", "\xF8\x88\x80\x80\x80", base::kInvalidUtf8, 1},
        {"cut short by the end", "\xE2\x80", base::kInvalidUtf8, 1},
        {"cut short by a byte that is no continuation", "\xE2\x80" "A", base::kInvalidUtf8, 1},
    };
    for (const auto& c : cases) {
        size_t i = 0;
        EXPECT_EQ(base::DecodeUtf8(c.in, i), c.want) << c.why;
        EXPECT_EQ(i, c.next) << c.why;
    }
}

TEST(Utf, TrimSpaceTrimsAsciiAndUnicodeSpaces) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"  1234 \r\n", "1234"},
        {"\xC2\xA0x\xE2\x80\x83", "x"},  // no-break space, em space
        {"\t\n", ""},
        {"a b", "a b"},
        {"\xD9\xBE ", "\xD9\xBE"},
        // An overlong form of a space is no space (as in Go).
        {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base::TrimSpace(c.in), c.want) << c.in;
}

}  // namespace
