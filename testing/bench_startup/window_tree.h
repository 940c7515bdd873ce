#pragma once
// The launcher's window tree as a description the reference program builds again
// (reference_tree.cpp): one line a window, the top-level window first, then its children depth
// first in their z-order (the order they were made in). The traced launcher writes it from inside
// at its first paint (fonts and fills are readable only there); the benchmark reads the same tree
// from outside the real launcher and from outside the reference, and compares the three.
//
// Threading: any thread; ReadTree sends WM_GETTEXT (and WM_GETFONT) to the window's thread.

#include <windows.h>

#include <string>
#include <vector>

namespace bench {

struct TreeNode {
    int depth = 0;  // 0: the top-level window
    std::wstring cls;
    DWORD classStyle = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    int id = 0;
    RECT rect{};  // the top-level window: on the screen; a child: in its parent's client area
    COLORREF fill = CLR_INVALID;  // what its client area shows at (2, 2); only from inside
    LONG fontHeight = 0;          // the font it was given (WM_SETFONT); only from inside
    LONG fontWeight = 0;
    std::wstring fontFace;
    std::wstring text;
};

struct Tree {
    std::vector<std::wstring> fonts;  // font files registered before the window is made
    std::vector<TreeNode> nodes;
};

// Reads the tree of a top-level window; fills and fonts only when it is this process's own.
Tree ReadTree(HWND top, bool inProcess);
std::string FormatTree(const Tree& t);
bool ParseTree(const std::string& text, Tree* out);
bool WriteTreeFile(const std::wstring& path, const Tree& t);
bool ReadTreeFile(const std::wstring& path, Tree* out);
// What differs between two trees in what outside readers see of them (classes, class styles,
// styles, ex-styles, ids, places, the order); texts are not compared, they are a profile's own
// (ID, password). Empty when nothing does.
std::vector<std::string> TreeDifferences(const Tree& a, const Tree& b);

}  // namespace bench
