#include "testing/bench_startup/bench_launch.h"

#include <cstdlib>

#include "base/utf.h"
#include "drive/files.h"
#include "drive/launcher.h"
#include "drive/processes.h"
#include "drive/window.h"

namespace bench {
namespace {

// Every program a benchmark starts, and what those start: the warm profile's server must live
// from run to run, and nothing may outlive the benchmark.
drive::Job& benchJob() {
    static drive::Job job;
    return job;
}

}  // namespace

Profile::Profile(const std::wstring& dir) : dir_(dir) {
    drive::Profile p = drive::ProfileIn(base::Narrow(dir));
    env_ = drive::EnvironmentBlock({{"LOCALAPPDATA", p.localAppData}, {"APPDATA", p.appData}, {"USERPROFILE", p.home}});
}

std::wstring Profile::envWith(const std::wstring& name, const std::wstring& value) const {
    // env_ is a block of NUL-ended strings ending in an empty one; the variable goes first.
    std::wstring block = name + L"=" + value;
    block.push_back(L'\0');
    block += env_;
    return block;
}

Started start(const std::wstring& exe, const std::wstring& cwd, const std::wstring& env) {
    // Detached, as Explorer starts it: no console of ours for the launcher's children to share.
    drive::Started d =
        drive::StartInJob(benchJob(), base::Narrow(exe), L"\"" + exe + L"\"", &env, base::Narrow(cwd), DETACHED_PROCESS);
    Started s;
    s.process = std::move(d.process);
    s.pid = d.pid;
    return s;
}

HWND visibleMainWindow(DWORD pid) { return drive::VisibleMainWindow(pid); }

void end(Started& s) {
    if (s.process) {
        TerminateProcess(s.process.get(), 0);
        WaitForSingleObject(s.process.get(), 5000);
    }
}

void endServer(const std::wstring& root) {
    auto text = drive::ReadFileBytes(base::Narrow(root + L"\\server.pid"));
    if (text)
        drive::EndProcess(static_cast<DWORD>(strtoul(text->c_str(), nullptr, 10)));
}

}  // namespace bench
