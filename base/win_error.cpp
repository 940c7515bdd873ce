/*
 * Turns a Win32 error code into an Error whose text comes from the system's message table, or from
 * the number when there is none.
 */
#include "base/win_error.h"

#include <string>

#include "base/utf.h"

namespace base {

Error ErrorFromCode(DWORD code, std::string_view context) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n > 0 && buf) {
        // System messages end in a line break, trimmed here.
        text = TrimSpace(Narrow(std::wstring_view(buf, n)));
        LocalFree(buf);
    }
    if (text.empty())
        text = "error " + std::to_string(code);
    std::string msg(context);
    if (!msg.empty())
        msg += ": ";
    return Error::WithCode(code, msg + text);
}

}  // namespace base
