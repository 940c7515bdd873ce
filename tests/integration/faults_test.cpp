// A short selection of the fault campaign (tools/faults/run.sh runs every case): each test runs
// one case through the campaign's own driver, against the real launcher and the demo engine,
// and passes when the driver says the case held. The driver's account of the case is the
// failure message.

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "base/utf.h"
#include "support/profile.h"

namespace {

struct Outcome {
    bool finished = false;
    DWORD exitCode = 0;
    std::string output;
};

std::wstring quote(const std::string& a) {
    return a.find_first_of(" \t\"") == std::string::npos && !a.empty() ? base::Widen(a)
                                                                      : L"\"" + base::Widen(a) + L"\"";
}

uint64_t creationTime(DWORD pid) {
    base::UniqueHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!h || !GetProcessTimes(h.get(), &created, &exited, &kernel, &user))
        return 0;
    return (uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// Every process `root` started, and theirs. Process ids come back quickly under Wine: one
// older than `root` had another parent of that id and is left alone.
std::set<DWORD> descendantsOf(DWORD root) {
    std::vector<std::pair<DWORD, DWORD>> procs;  // pid, parent
    base::UniqueFile snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    for (BOOL more = snap && Process32FirstW(snap.get(), &pe); more; more = Process32NextW(snap.get(), &pe))
        procs.emplace_back(pe.th32ProcessID, pe.th32ParentProcessID);
    const uint64_t since = creationTime(root);
    std::set<DWORD> out{root};
    for (size_t before = 0; before != out.size();) {
        before = out.size();
        for (auto [pid, parent] : procs)
            if (out.count(parent) && pid != parent && pid != GetCurrentProcessId() && !out.count(pid) &&
                creationTime(pid) >= since && since != 0)
                out.insert(pid);
    }
    out.erase(root);
    return out;
}

Outcome runCase(const std::vector<std::string>& args, DWORD timeoutMs) {
    Outcome o;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0))
        return o;
    base::UniqueHandle reader(readEnd), writer(writeEnd);
    SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writer.get();
    si.hStdError = writer.get();
    PROCESS_INFORMATION pi{};
    std::string exe = testsupport::BinPath("fault_campaign.exe");
    std::wstring cmd = quote(exe);
    for (const auto& a : args)
        cmd += L" " + quote(a);
    if (!CreateProcessW(base::Widen(exe).c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi)) {
        o.output = "cannot start " + exe + ": " + std::to_string(GetLastError());
        return o;
    }
    base::UniqueHandle process(pi.hProcess), thread(pi.hThread);
    writer.reset();
    std::thread drain([&] {
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(reader.get(), buf, sizeof buf, &n, nullptr) && n > 0)
            o.output.append(buf, n);
    });
    o.finished = WaitForSingleObject(process.get(), timeoutMs) == WAIT_OBJECT_0;
    if (!o.finished) {
        // A launcher left running would make every later start a second instance.
        std::set<DWORD> family = descendantsOf(pi.dwProcessId);
        TerminateProcess(process.get(), 99);
        WaitForSingleObject(process.get(), 5000);
        for (DWORD pid : family) {
            base::UniqueHandle h(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
            if (h) {
                TerminateProcess(h.get(), 99);
                WaitForSingleObject(h.get(), 5000);
            }
        }
    }
    GetExitCodeProcess(process.get(), &o.exitCode);
    drain.join();
    return o;
}

struct Case {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FaultCampaign : public testing::TestWithParam<Case> {};

TEST_P(FaultCampaign, CaseHolds) {
    Outcome o = runCase(GetParam().args, 170000);
    ASSERT_TRUE(o.finished) << "the case did not finish in 170 s:\n" << o.output;
    EXPECT_EQ(o.exitCode, 0u) << o.output;
    EXPECT_NE(o.output.find(" : held"), std::string::npos) << o.output;
}

// The file cases' arguments are rows of run.sh's table of expected outcomes.
INSTANTIATE_TEST_SUITE_P(
    Selection, FaultCampaign,
    testing::Values(
        Case{"PasswordFileIsAFolder", {"file", "support.pwd", "folder", "exit1", "new", "-", "-", "repaired"}},
        Case{"PidFileHeldLong", {"file", "server.pid", "held-long", "window", "same", "-", "yes", "repaired"}},
        Case{"MainConfigIsNoText", {"file", "TavikDesk2.toml", "random", "window", "same", "-", "-", "repaired"}},
        Case{"PasswordConfigInUtf16",
             {"file", "TavikDesk.toml", "utf16-bom", "window", "same", "kept", "-", "repaired"}},
        Case{"ServerExitsAtOnce", {"engine", "server-exits", "30"}},
        Case{"EngineSilentAndFailing", {"engine", "exit-silent"}},
        Case{"VersionFlood", {"engine", "version-flood"}},
        Case{"PersianProfilePath", {"profile", "path-persian"}},
        Case{"OlderEngineHoldsAFile", {"profile", "older-engine-holds-file"}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
