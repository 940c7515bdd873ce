/*
 * Turns live windows into a flat list of nodes, the list into tab-separated text and back, and
 * compares two lists. ReadTree puts the top-level window first and walk appends each child just
 * before its own children, so order and depth together tell every window's parent. FormatTree and
 * ParseTree agree on the fields by position alone, and escaping keeps tabs and line ends out of
 * them, so a line splits without quoting. The file functions wrap these two. No state is kept
 * between calls.
 */
#include "testing/bench_startup/window_tree.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <sstream>

#include "base/utf.h"

namespace bench {
namespace {

// Empty when the window's thread does not answer within five seconds, so a hung window cannot
// block the reader for good. Longer texts are cut to the buffer, 4095 characters and the
// terminator.
std::wstring textOf(HWND h) {
    std::wstring buf(4096, L'\0');
    DWORD_PTR len = 0;
    if (!SendMessageTimeoutW(h, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()), SMTO_NORMAL, 5000,
                             &len))
        return L"";
    buf.resize(wcsnlen(buf.c_str(), buf.size()));
    return buf;
}

TreeNode nodeOf(HWND h, HWND parent, int depth, bool inProcess) {
    TreeNode n;
    n.depth = depth;
    wchar_t cls[256] = {};
    GetClassNameW(h, cls, 256);
    n.cls = cls;
    n.classStyle = static_cast<DWORD>(GetClassLongPtrW(h, GCL_STYLE));
    n.style = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE));
    n.exStyle = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_EXSTYLE));
    GetWindowRect(h, &n.rect);
    if (parent) {
        // A top-level window has no control id, so its id stays 0 and its rectangle stays in
        // screen coordinates.
        n.id = GetDlgCtrlID(h);
        // As a RECT, so that a mirrored parent gives left < right in its own coordinates.
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&n.rect), 2);
    }
    n.text = textOf(h);
    // An HFONT from another process cannot be read here, so outside readers leave the fill at
    // CLR_INVALID and the font height at 0.
    if (inProcess) {
        if (HDC dc = GetDC(h)) {
            n.fill = GetPixel(dc, 2, 2);
            ReleaseDC(h, dc);
        }
        auto font = reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0));
        LOGFONTW lf{};
        // A window that was given no font answers WM_GETFONT with null. The height then stays 0,
        // which the reference program takes as a sign to send no WM_SETFONT.
        if (font && GetObjectW(font, sizeof lf, &lf) == sizeof lf) {
            n.fontHeight = lf.lfHeight;
            n.fontWeight = lf.lfWeight;
            n.fontFace = lf.lfFaceName;
        }
    }
    return n;
}

// Goes through the siblings from the top of the z-order down and finishes each child's subtree
// before the next sibling. A node is thus at most one level deeper than the one before it, which
// ParseTree insists on.
void walk(HWND parent, int depth, bool inProcess, std::vector<TreeNode>* out) {
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        out->push_back(nodeOf(c, parent, depth, inProcess));
        walk(c, depth + 1, inProcess, out);
    }
}

// Texts go on one line: backslash, tab and line ends escaped.
std::string escape(const std::wstring& w) {
    std::string s = base::Narrow(w), out;
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// Takes a backslash and the character after it as one pair, so an escaped backslash followed by n
// gives a backslash and an n, not a line end. A backslash before any other character is dropped,
// and one at the very end is kept.
std::wstring unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return base::Widen(out);
}

// Keeps empty fields: "a", tab, tab, "b" gives three. A window without text therefore still has
// its 16 fields, the last one empty, and passes ParseTree's count.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> f;
    size_t from = 0;
    for (;;) {
        const size_t tab = line.find('\t', from);
        f.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
        if (tab == std::string::npos)
            return f;
        from = tab + 1;
    }
}

// Eight digits hold any DWORD, so CLR_INVALID goes out as ffffffff and comes back unchanged.
std::string hex(DWORD v) {
    char b[16];
    snprintf(b, sizeof b, "%08lx", static_cast<unsigned long>(v));
    return b;
}

}  // namespace

Tree ReadTree(HWND top, bool inProcess) {
    Tree t;
    // Without a window the tree has no nodes; it can be written, but ParseTree refuses it.
    if (!top)
        return t;
    t.nodes.push_back(nodeOf(top, nullptr, 0, inProcess));
    walk(top, 1, inProcess, &t.nodes);
    return t;
}

// font <path>
// window <depth> <class> <class style> <style> <ex-style> <id> <left> <top> <right> <bottom>
//        <fill> <font height> <font weight> <font face> <text>      (tab-separated)
std::string FormatTree(const Tree& t) {
    std::string out = "# the launcher's window tree, for testing/bench_startup/reference_tree.cpp\n";
    for (const auto& f : t.fonts)
        out += "font\t" + escape(f) + "\n";
    for (const TreeNode& n : t.nodes) {
        // The order and number of fields must match the indexes and the count of 16 in ParseTree;
        // change both together.
        out += "window\t" + std::to_string(n.depth) + "\t" + escape(n.cls) + "\t" + hex(n.classStyle) + "\t" +
               hex(n.style) + "\t" + hex(n.exStyle) + "\t" + std::to_string(n.id) + "\t" +
               std::to_string(n.rect.left) + "\t" + std::to_string(n.rect.top) + "\t" +
               std::to_string(n.rect.right) + "\t" + std::to_string(n.rect.bottom) + "\t" + hex(n.fill) + "\t" +
               std::to_string(n.fontHeight) + "\t" + std::to_string(n.fontWeight) + "\t" + escape(n.fontFace) +
               "\t" + escape(n.text) + "\n";
    }
    return out;
}

// Builds a local tree and moves it to *out only at the end, so a refused text leaves the caller's
// tree as it was. One line of an unknown kind or with a wrong field count refuses the whole text.
bool ParseTree(const std::string& text, Tree* out) {
    Tree t;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Allows for a file saved with CR LF line ends. A carriage return inside a text is
        // escaped, so this cannot remove one.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const auto f = fields(line);
        if (f[0] == "font" && f.size() == 2) {
            t.fonts.push_back(unescape(f[1]));
        } else if (f[0] == "window" && f.size() == 16) {
            TreeNode n;
            auto num = [&](int i) { return strtol(f[static_cast<size_t>(i)].c_str(), nullptr, 10); };
            // Unsigned, because a long has 32 bits on Windows: strtol would cap a style such as
            // 80000000 at 7fffffff.
            auto hexAt = [&](int i) { return static_cast<DWORD>(strtoul(f[static_cast<size_t>(i)].c_str(), nullptr, 16)); };
            n.depth = static_cast<int>(num(1));
            n.cls = unescape(f[2]);
            n.classStyle = hexAt(3);
            n.style = hexAt(4);
            n.exStyle = hexAt(5);
            n.id = static_cast<int>(num(6));
            n.rect = RECT{num(7), num(8), num(9), num(10)};
            n.fill = hexAt(11);
            n.fontHeight = num(12);
            n.fontWeight = num(13);
            n.fontFace = unescape(f[14]);
            n.text = unescape(f[15]);
            t.nodes.push_back(std::move(n));
        } else {
            return false;
        }
    }
    if (t.nodes.empty() || t.nodes[0].depth != 0)
        return false;
    // Depths 0, 1, 2, 1 pass; 0, 2 fails for want of a parent, and a second 0 fails because there
    // is one top-level window. The reference program relies on this when it looks up a parent at
    // depth - 1.
    for (size_t i = 1; i < t.nodes.size(); ++i)
        if (t.nodes[i].depth < 1 || t.nodes[i].depth > t.nodes[i - 1].depth + 1)
            return false;
    *out = std::move(t);
    return true;
}

bool WriteTreeFile(const std::wstring& path, const Tree& t) {
    const std::string text = FormatTree(t);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // A short write counts as a failure too, though WriteFile itself may report success.
    const bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size();
    CloseHandle(h);
    return ok;
}

bool ReadTreeFile(const std::wstring& path, Tree* out) {
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f)
        return false;
    std::string text;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, n);
    fclose(f);
    return ParseTree(text, out);
}

// Pairs windows by position, so one extra window early in a list shifts all that follow and can
// give many lines. The count line comes first and hints at that. Fills and fonts are left out
// along with the texts.
std::vector<std::string> TreeDifferences(const Tree& a, const Tree& b) {
    std::vector<std::string> d;
    if (a.nodes.size() != b.nodes.size())
        d.push_back(std::to_string(a.nodes.size()) + " windows against " + std::to_string(b.nodes.size()));
    for (size_t i = 0; i < a.nodes.size() && i < b.nodes.size(); ++i) {
        const TreeNode &x = a.nodes[i], &y = b.nodes[i];
        auto note = [&](const std::string& what, const std::string& l, const std::string& r) {
            d.push_back("window " + std::to_string(i) + " (" + base::Narrow(x.cls) + "): " + what + " " + l +
                        " against " + r);
        };
        // Shown as position and size: left 10, top 20, right 110, bottom 50 gives "10,20 100x30".
        auto rect = [](const RECT& r) {
            return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) +
                   "x" + std::to_string(r.bottom - r.top);
        };
        if (x.depth != y.depth)
            note("depth", std::to_string(x.depth), std::to_string(y.depth));
        if (x.cls != y.cls)
            note("class", base::Narrow(x.cls), base::Narrow(y.cls));
        if (x.classStyle != y.classStyle)
            note("class style", hex(x.classStyle), hex(y.classStyle));
        if (x.style != y.style)
            note("style", hex(x.style), hex(y.style));
        if (x.exStyle != y.exStyle)
            note("ex-style", hex(x.exStyle), hex(y.exStyle));
        if (x.id != y.id)
            note("id", std::to_string(x.id), std::to_string(y.id));
        if (!EqualRect(&x.rect, &y.rect))
            note("place", rect(x.rect), rect(y.rect));
    }
    return d;
}

}  // namespace bench
