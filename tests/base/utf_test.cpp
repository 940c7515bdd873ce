#include "base/utf.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf, RoundTripsPersianAndRejectsInvalidUtf8) {
    const std::string text = "پشتیبانی تاویک";
    auto wide = base::TryWiden(text);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(wide->size(), 14u);
    EXPECT_EQ(base::TryNarrow(*wide).value_or(""), text);
    EXPECT_FALSE(base::TryWiden("\xff\xfe").has_value());
    EXPECT_FALSE(base::TryNarrow(std::wstring(1, wchar_t(0xD800))).has_value());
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
    };
    for (const auto& c : cases)
        EXPECT_EQ(base::TrimSpace(c.in), c.want) << c.in;
}

}  // namespace
