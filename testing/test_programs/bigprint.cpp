// Output shapes for the capture tests:
//   bigprint <MiB>          writes that many MiB of 64-byte lines "<line number, 8 digits> xxx...\n"
//   bigprint --interleave   writes to stdout and stderr by turns
//   bigprint --exit <code>  prints "bye" and ends with that exit code

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

void put(DWORD which, const std::string& s) {
    DWORD written = 0;
    WriteFile(GetStdHandle(which), s.data(), static_cast<DWORD>(s.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring mode = argc > 1 ? argv[1] : L"1";
    if (mode == L"--interleave") {
        put(STD_OUTPUT_HANDLE, "out1\n");
        put(STD_ERROR_HANDLE, "err1\n");
        put(STD_OUTPUT_HANDLE, "out2\n");
        put(STD_ERROR_HANDLE, "err2\n");
        return 0;
    }
    if (mode == L"--exit") {
        put(STD_OUTPUT_HANDLE, "bye\n");
        return argc > 2 ? _wtoi(argv[2]) : 1;
    }
    long long lines = static_cast<long long>(_wtoi(mode.c_str())) * 1024 * 1024 / 64;
    std::string chunk;
    for (long long i = 0; i < lines; ++i) {
        char line[65];
        std::snprintf(line, sizeof(line), "%08lld %s\n", i, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
        chunk.append(line, 64);
        if (chunk.size() >= 64 * 1024 || i + 1 == lines) {
            put(STD_OUTPUT_HANDLE, chunk);
            chunk.clear();
        }
    }
    return 0;
}
