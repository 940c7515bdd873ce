// The launcher whatever the linker decides for its import tables: a copy of the built image
// whose .idata, which holds the delay-load address tables, is made read-only as binutils 2.44
// lays it out, starts, shows its window and deploys.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "engine/paths.h"
#include "support/launcher_process.h"
#include "support/profile.h"

namespace {

using namespace std::chrono_literals;

// The section table of a PE image held in memory.
struct Image {
    std::string bytes;
    IMAGE_NT_HEADERS64* nt = nullptr;

    explicit Image(std::string b) : bytes(std::move(b)) {
        auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(bytes.data());
        nt = reinterpret_cast<IMAGE_NT_HEADERS64*>(bytes.data() + dos->e_lfanew);
    }
    IMAGE_SECTION_HEADER* section(const char* name) {
        IMAGE_SECTION_HEADER* s = IMAGE_FIRST_SECTION(nt);
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i)
            if (strncmp(reinterpret_cast<const char*>(s[i].Name), name, IMAGE_SIZEOF_SHORT_NAME) == 0)
                return &s[i];
        return nullptr;
    }
};

TEST(ReadOnlyImportTables, TheLauncherStartsShowsItsWindowAndDeploys) {
    auto built = platform::ReadWholeFile(testsupport::BinPath("TavikDesk.exe"));
    ASSERT_TRUE(built.ok());
    Image image(built.value);
    // dlltool's delay import libraries put their address tables in .idata (and leave the
    // delay-import directory empty, so the tables cannot be found from the headers).
    IMAGE_SECTION_HEADER* idata = image.section(".idata");
    ASSERT_NE(idata, nullptr);
    idata->Characteristics &= ~DWORD(IMAGE_SCN_MEM_WRITE);

    testsupport::TempDir dir;
    const std::string exe = platform::JoinPath({dir.path(), "downloads", "TavikDesk.exe"});
    ASSERT_FALSE(platform::MkdirAll(platform::JoinPath({dir.path(), "downloads"})));
    ASSERT_FALSE(platform::WriteWholeFile(exe, image.bytes));

    testsupport::TempDir profile;
    testsupport::LauncherProcess app(profile, {}, exe);
    ASSERT_TRUE(app.started());
    ASSERT_NE(app.findWindow(), nullptr) << "exit code " << app.waitExit(0ms);
    EXPECT_TRUE(testsupport::WaitFor(
        [&] { return platform::ReadWholeFile(app.rootDir() + "\\app.stamp").ok(); }, 60s))
        << "no engine deployed";
    EXPECT_TRUE(testsupport::WaitFor([&] { return app.serverPid() != 0; }, 60s)) << "no engine server";
    EXPECT_EQ(app.waitExit(0ms), STILL_ACTIVE);
}

}  // namespace
