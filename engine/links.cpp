// The theme record and opening links with the system's default handler.

#include "engine/links.h"

#include <windows.h>

#include "base/handles.h"
#include "base/utf.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "engine/paths.h"
#include "engine/process.h"

namespace engine {
namespace {

// The environment of this process with `name` set to `value`, as a CreateProcessW block.
std::wstring environmentWith(const std::wstring& name, const std::wstring& value) {
    std::wstring block;
    std::wstring prefix = name + L"=";
    if (wchar_t* env = GetEnvironmentStringsW()) {
        for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
            std::wstring_view entry(p);
            if (entry.size() >= prefix.size() && CompareStringOrdinal(entry.data(), static_cast<int>(prefix.size()),
                                                                      prefix.data(), static_cast<int>(prefix.size()),
                                                                      TRUE) == CSTR_EQUAL)
                continue;
            block.append(entry);
            block.push_back(L'\0');
        }
        FreeEnvironmentStringsW(env);
    }
    block += prefix + value;
    block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

}  // namespace

void SetThemeMode(const std::string& mode) {
    // Best effort: nobody reads the file back.
    (void)platform::MkdirAll(RootDir());
    (void)platform::WriteWholeFile(ThemePath(), mode);
}

std::string cmdSafeURL(std::string_view url) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(url.size());
    for (char ch : url) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c < 0x20 || c == 0x7F) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

// cmd treats & | < > ^ as its own outside quotes and expands %NAME% even inside them, so the
// URL cannot simply be put on its command line. It is passed as a variable instead: cmd
// substitutes it once and never expands again what the value brings, and the quotes around
// the reference keep the value's & | < > ^ literal, so start receives the URL whole. Neither
// "/S" nor a leading quote is used: cmd /C strips the outer quotes only when the remainder
// begins with one. /D skips the AutoRun commands of the registry, which would otherwise run
// first and may print, change folder or end cmd before start.
std::wstring openURLCommandLine(const std::wstring& cmdPath) {
    return L"\"" + cmdPath + L"\" /D /C start \"\" \"%" + kOpenURLVariable + L"%\"";
}

void OpenURL(const std::string& url) {
    auto wurl = base::TryWiden(cmdSafeURL(url));
    auto cmdPath = base::TryWiden(ResolveProgram("cmd"));
    if (!wurl || !cmdPath)
        return;
    std::wstring commandLine = openURLCommandLine(*cmdPath);
    std::wstring env = environmentWith(kOpenURLVariable, *wurl);

    // Hidden as every child but the engine server: only the console of cmd is hidden, start
    // shows the handler normally.
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    // Not waited for; a start failure is ignored. The working folder is the current one, as
    // for every bare program name.
    if (!CreateProcessW(cmdPath->c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, env.data(), nullptr, &si, &pi))
        return;
    base::UniqueHandle process(pi.hProcess);
    base::UniqueHandle thread(pi.hThread);
}

}  // namespace engine
