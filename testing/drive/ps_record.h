#pragma once
// Reads the record of the stand-in PowerShell (testing/fake_powershell): one entry per run, in
// the order written. The elevated inner script of a Start-Process -Verb RunAs call is an entry
// of its own, with `elevated` set, right after the outer one.

#include <string>
#include <vector>

namespace drive {

struct PsRun {
    unsigned long pid = 0;
    bool elevated = false;
    std::string cmdline;            // the full command line (outer runs only)
    std::vector<std::string> args;  // program name left out
    std::string script;             // -Command text, decoded -EncodedCommand, or -File content
    std::string output;             // what the inner elevated script printed
};

struct PsRecord {
    std::vector<PsRun> runs;
    std::vector<std::string> problems;  // malformed lines; empty for a sound record
};

PsRecord ParsePsRecord(const std::string& text);
// A missing file reads as no runs.
PsRecord ReadPsRecord(const std::string& path);

}  // namespace drive
