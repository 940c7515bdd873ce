#pragma once
// Reads the log of the stand-in PowerShell (tools/fake_powershell): one entry per invocation,
// in the order written. The elevated inner script of a Start-Process -Verb RunAs call is an
// entry of its own, with `elevated` set, right after the outer one.

#include <string>
#include <vector>

namespace testsupport {

struct FakePsInvocation {
    unsigned long pid = 0;
    bool elevated = false;
    std::string cmdline;            // the full command line (outer runs only)
    std::vector<std::string> args;  // program name left out
    std::string script;             // -Command text, decoded -EncodedCommand, or -File content
    std::string output;             // what the inner elevated script printed
};

// A missing log reads as no invocations. A malformed record fails the current test.
std::vector<FakePsInvocation> ReadFakePsLog(const std::string& path);

}  // namespace testsupport
