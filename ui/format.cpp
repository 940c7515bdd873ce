/*
 * Turns raw values into the text the window shows and sets the pace of refresh rounds. An ID
 * passes through the digit test one code point at a time, and the digits that pass are regrouped
 * for display; an empty ID gets a placeholder instead. The functions share only constant data, so
 * they can be called in any order.
 */
#include "ui/format.h"

#include <algorithm>
#include <iterator>

#include "base/utf.h"
#include "build_config.h"
#include "ui/texts.h"

namespace ui {

namespace {

// Both ends are inclusive. The table must stay ascending and without overlaps, because the lookup
// is a binary search on `first`.
struct Range {
    char32_t first, last;
};

// General category Nd, Unicode 15.0: runs of ten digits (one run of fifty, the mathematical
// digits). Superscripts, circled and Roman numerals are No/Nl and stay out.
constexpr Range kDecimalDigits[] = {
    {0x30, 0x39},       {0x660, 0x669},     {0x6F0, 0x6F9},     {0x7C0, 0x7C9},     {0x966, 0x96F},
    {0x9E6, 0x9EF},     {0xA66, 0xA6F},     {0xAE6, 0xAEF},     {0xB66, 0xB6F},     {0xBE6, 0xBEF},
    {0xC66, 0xC6F},     {0xCE6, 0xCEF},     {0xD66, 0xD6F},     {0xDE6, 0xDEF},     {0xE50, 0xE59},
    {0xED0, 0xED9},     {0xF20, 0xF29},     {0x1040, 0x1049},   {0x1090, 0x1099},   {0x17E0, 0x17E9},
    {0x1810, 0x1819},   {0x1946, 0x194F},   {0x19D0, 0x19D9},   {0x1A80, 0x1A89},   {0x1A90, 0x1A99},
    {0x1B50, 0x1B59},   {0x1BB0, 0x1BB9},   {0x1C40, 0x1C49},   {0x1C50, 0x1C59},   {0xA620, 0xA629},
    {0xA8D0, 0xA8D9},   {0xA900, 0xA909},   {0xA9D0, 0xA9D9},   {0xA9F0, 0xA9F9},   {0xAA50, 0xAA59},
    {0xABF0, 0xABF9},   {0xFF10, 0xFF19},   {0x104A0, 0x104A9}, {0x10D30, 0x10D39}, {0x11066, 0x1106F},
    {0x110F0, 0x110F9}, {0x11136, 0x1113F}, {0x111D0, 0x111D9}, {0x112F0, 0x112F9}, {0x11450, 0x11459},
    {0x114D0, 0x114D9}, {0x11650, 0x11659}, {0x116C0, 0x116C9}, {0x11730, 0x11739}, {0x118E0, 0x118E9},
    {0x11950, 0x11959}, {0x11C50, 0x11C59}, {0x11D50, 0x11D59}, {0x11DA0, 0x11DA9}, {0x11F50, 0x11F59},
    {0x16A60, 0x16A69}, {0x16AC0, 0x16AC9}, {0x16B50, 0x16B59}, {0x1D7CE, 0x1D7FF}, {0x1E140, 0x1E149},
    {0x1E2F0, 0x1E2F9}, {0x1E4F0, 0x1E4F9}, {0x1E950, 0x1E959}, {0x1FBF0, 0x1FBF9},
};

}  // namespace

bool IsDecimalDigit(char32_t c) {
    auto it = std::upper_bound(std::begin(kDecimalDigits), std::end(kDecimalDigits), c,
                               [](char32_t v, const Range& r) { return v < r.first; });
    // The search finds the first range starting after c, so only the one before it can hold c:
    // 0x663 lands on 0x6F0 and steps back to 0x660-0x669. Below 0x30 there is none to step back
    // to.
    if (it == std::begin(kDecimalDigits))
        return false;
    --it;
    return c <= it->last;
}

std::string formatIDGroups(std::string_view id) {
    std::string out;
    size_t count = 0;
    for (size_t i = 0; i < id.size();) {
        const size_t at = i;
        // An invalid byte is no digit; a valid digit's bytes are its one encoding.
        if (!IsDecimalDigit(base::DecodeUtf8(id, i)))
            continue;
        // The gap goes in before a digit, never after one, so no group leaves trailing spaces:
        // "12-345678" gives "1234  5678".
        if (count > 0 && count % 4 == 0)
            out += "  ";
        out.append(id.substr(at, i - at));
        ++count;
    }
    // Text without a single digit comes back unchanged, without direction marks.
    if (count == 0)
        return std::string(id);
    // The override keeps the groups in left-to-right order inside right-to-left text;
    // cleanCopyText strips both marks and the gaps again.
    return "\u202D" + out + "\u202C";
}

std::string initialIDText(const std::string& rawID) {
    return rawID.empty() ? std::string(texts::kIDPlaceholder) : formatIDGroups(rawID);
}

std::string footerText(const std::string& engineVersion) {
    // The format has two %s: the engine's version, then the launcher's.
    std::string fmt = texts::kFooterFormat;
    const std::string values[] = {engineVersion, build_config::kLauncherVersion};
    std::string out;
    size_t next = 0, pos = 0;
    while (true) {
        size_t p = fmt.find("%s", pos);
        // The bound on `next` keeps the index inside `values`; a third %s would be copied as it
        // stands. Inserted values are not searched, so a %s within a version stays literal.
        if (p == std::string::npos || next == 2) {
            out += fmt.substr(pos);
            break;
        }
        out += fmt.substr(pos, p - pos);
        out += values[next++];
        pos = p + 2;
    }
    return out;
}

std::chrono::milliseconds RoundPeriod(int round, bool idKnown) {
    // Round 0 has no delay; with the ID unknown, rounds 1 to 19 get one second, later ones three.
    if (round <= 0)
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(idKnown || round >= 20 ? 3000 : 1000);
}

}  // namespace ui
