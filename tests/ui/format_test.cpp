/*
 * Pins down the text and timing helpers of ui/format.h: grouping an ID's digits in fours, telling
 * decimal digits from other numerals, composing the window's first texts and choosing the wait
 * between rounds. Each test feeds in literals and compares the exact bytes or numbers that come
 * back.
 */
#include "ui/format.h"

#include <gtest/gtest.h>

#include "build_config.h"

namespace {

// U+202D forces left-to-right order and U+202C ends it, so the groups keep their order inside
// right-to-left text.
const std::string kLRO = "\u202D";
const std::string kPDF = "\u202C";

// Digits are counted by character, not by byte: five Persian digits take ten bytes yet split as
// four and one. The gap of two spaces comes only where another digit follows, so "1234" has none
// at its end.
TEST(FormatIDGroups, GroupsDigitsOfAnyScript) {
    struct Case {
        const char* in;
        std::string want;
    };
    const Case cases[] = {
        {"123456789", kLRO + "1234  5678  9" + kPDF},
        {"1234567890", kLRO + "1234  5678  90" + kPDF},
        {"1234", kLRO + "1234" + kPDF},
        {"12345", kLRO + "1234  5" + kPDF},
        // Separators and direction marks of an already formatted text are dropped.
        {"\u202D1234  5678\u202C", kLRO + "1234  5678" + kPDF},
        {"12-34 56", kLRO + "1234  56" + kPDF},
        // Persian, Arabic-Indic, Devanagari, full-width and mathematical digits count; mixed
        // scripts keep their own characters in order.
        {"\u06F1\u06F2\u06F3\u06F4\u06F5", kLRO + "\u06F1\u06F2\u06F3\u06F4  \u06F5" + kPDF},
        {"\u0661\u0662" "34\u0967\u0968\uFF15", kLRO + "\u0661\u066234  \u0967\u0968\uFF15" + kPDF},
        {"\U0001D7CE\U0001D7FF", kLRO + "\U0001D7CE\U0001D7FF" + kPDF},
        // Superscripts, circled digits and Roman numerals are not decimal digits.
        {"1\u00B2\u2460\u2163", kLRO + "1" + kPDF},
        // Bytes that are no well-formed UTF-8 are no digits, an overlong '1' (C0 B1) included.
        {"\xC0\xB1" "2\xFF" "3", kLRO + "23" + kPDF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::formatIDGroups(c.in), c.want) << c.in;
}

// With no digit found the input comes back byte for byte, without the direction characters, even
// when it is malformed UTF-8.
TEST(FormatIDGroups, TextWithoutDigitsComesBackUnchanged) {
    const char* cases[] = {"", "abc", "\u2014 \u2014", "\u00B2\u00B3\u2167", "\xFF\xFE"};
    for (const char* c : cases)
        EXPECT_EQ(ui::formatIDGroups(c), c);
}

// Ranges are probed on both sides, as with 0x06EF and 0x06FA around the digits 0x06F0 to 0x06F9.
TEST(IsDecimalDigit, RangeEdges) {
    struct Case {
        char32_t c;
        bool want;
    };
    const Case cases[] = {
        {U'0', true},     {U'9', true},     {U'/', false},    {U':', false},    {0x06EF, false},
        {0x06F0, true},   {0x06F9, true},   {0x06FA, false},  {0x0660, true},   {0x0669, true},
        {0x066A, false},  {0xFF10, true},   {0xFF19, true},   {0xFF1A, false},  {0x1D7CD, false},
        {0x1D7CE, true},  {0x1D7FF, true},  {0x1FBF9, true},  {0x1FBFA, false}, {0x2070, false},
        {0x00B9, false},  {0x2160, false},  {0x10FFFF, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::IsDecimalDigit(c.c), c.want) << std::hex << static_cast<unsigned>(c.c);
}

TEST(WindowTexts, InitialIDIsGroupedOrDashesAndTheFooterNamesBothVersions) {
    EXPECT_EQ(ui::initialIDText(""), "\u2014 \u2014 \u2014 \u2014");
    EXPECT_EQ(ui::initialIDText("123456789"), kLRO + "1234  5678  9" + kPDF);
    EXPECT_EQ(ui::footerText("1.2.3"),
              std::string("قدرت" "\u200C" "گرفته از RustDesk روی سرورهای اختصاصی تاویک  ·  RustDesk 1.2.3  ·  TavikDesk ") +
                  build_config::kLauncherVersion);
    // A version that itself holds "%s" is text, not a format.
    EXPECT_NE(ui::footerText("%s").find("RustDesk %s  ·  TavikDesk " + std::string(build_config::kLauncherVersion)),
              std::string::npos);
}

// Round 0 has no wait, ID or not. From round 1 a known ID gives 3000 ms; without one it is 1000 ms
// through round 19 and 3000 ms from round 20.
TEST(RoundPeriod, OneSecondUntilAnIDOrRoundTwenty) {
    struct Case {
        int round;
        bool idKnown;
        int wantMs;
    };
    const Case cases[] = {
        {0, false, 0}, {0, true, 0},     {1, false, 1000}, {19, false, 1000},
        {20, false, 3000}, {21, false, 3000}, {1, true, 3000}, {19, true, 3000}, {500, true, 3000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::RoundPeriod(c.round, c.idKnown).count(), c.wantMs) << c.round << " " << c.idKnown;
}

}  // namespace
