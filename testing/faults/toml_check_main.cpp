// toml_check <file>...: prints "<file>: parses" or "<file>: <why it does not>" for each file;
// exits 0 when every file parses.

#include <windows.h>

#include <cstdio>

#include "base/utf.h"
#include "testing/faults/harness.h"
#include "testing/faults/toml_check.h"

int wmain(int argc, wchar_t** argv) {
    int bad = 0;
    for (int i = 1; i < argc; ++i) {
        std::string path = base::Narrow(argv[i]);
        auto bytes = faults::ReadFileBytes(path);
        if (!bytes) {
            printf("%s: cannot be read\n", path.c_str());
            ++bad;
            continue;
        }
        auto doc = faults::ParseToml(*bytes);
        printf("%s: %s\n", path.c_str(), doc.ok() ? "parses" : doc.error.message().c_str());
        bad += !doc.ok();
    }
    return argc < 2 ? 2 : (bad ? 1 : 0);
}
