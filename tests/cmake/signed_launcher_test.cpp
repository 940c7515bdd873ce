// The launcher as the signing test (signing_test.sh) signed it: the signature sits at the end
// of the file, outside the image, and the launcher reads its own resources through it. It
// starts, shows its window, deploys the engine from its embedded archive and starts the
// engine server.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/utf.h"
#include "platform/files.h"
#include "engine/paths.h"
#include "support/launcher_process.h"
#include "support/profile.h"

namespace {

using namespace std::chrono_literals;

std::string signedDir() { return platform::JoinPath({testsupport::TestBinDir(), TAVIK_SIGNED_LAUNCHER_DIR}); }

std::string readFile(const std::string& path) {
    auto r = platform::ReadWholeFile(path);
    return r.ok() ? r.value : "<unreadable " + path + ">";
}

// The size of the image's certificate table (the Authenticode signature); 0 when unsigned.
DWORD certificateTableSize(const std::string& image) {
    if (image.size() < sizeof(IMAGE_DOS_HEADER))
        return 0;
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || image.size() < size_t(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64))
        return 0;
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.data() + dos->e_lfanew);
    return nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY].Size;
}

// Every file under `dir`, relative.
void listFiles(const std::string& dir, const std::string& prefix, std::vector<std::string>& out) {
    for (const std::string& name : testsupport::ListDir(dir)) {
        const std::string path = dir + "\\" + name;
        if (platform::StatPath(path).value_or(platform::FileInfo{}).isDir)
            listFiles(path, prefix + name + "\\", out);
        else
            out.push_back(prefix + name);
    }
}

TEST(SignedLauncher, StartsAndDeploysTheEngine) {
    const std::string exe = signedDir() + "\\TavikDesk.exe";
    ASSERT_GT(certificateTableSize(readFile(exe)), 0u) << exe << " is not signed";

    testsupport::TempDir profile;
    testsupport::LauncherProcess app(profile, {}, exe);
    ASSERT_TRUE(app.started());
    ASSERT_NE(app.findWindow(), nullptr) << "exit code " << app.waitExit(0ms);

    const std::string stampPath = app.rootDir() + "\\app.stamp";
    const std::string want = readFile(signedDir() + "\\expected-stamp.txt");
    EXPECT_TRUE(testsupport::WaitFor([&] { return readFile(stampPath) == want; }, 60s))
        << readFile(stampPath) << " instead of " << want;
    std::vector<std::string> files;
    listFiles(signedDir() + "\\demo_app", "", files);
    ASSERT_FALSE(files.empty());
    for (const auto& rel : files)
        EXPECT_TRUE(readFile(app.rootDir() + "\\app\\" + rel) == readFile(signedDir() + "\\demo_app\\" + rel)) << rel;
    EXPECT_TRUE(testsupport::WaitFor([&] { return app.serverPid() != 0; }, 60s)) << "no engine server";
}

}  // namespace
