#pragma once
// Reads the record of the stand-in PowerShell (testing/fake_powershell): one entry per run, in
// the order written.

#include <string>
#include <vector>

namespace drive {

struct PsRun {
    unsigned long pid = 0;
    std::string cmdline;            // the full command line
    std::vector<std::string> args;  // program name left out
    std::string script;             // -Command text, decoded -EncodedCommand, or -File content
};

struct PsRecord {
    std::vector<PsRun> runs;
    std::vector<std::string> problems;  // malformed lines; empty for a sound record
};

PsRecord ParsePsRecord(const std::string& text);
// A missing file reads as no runs.
PsRecord ReadPsRecord(const std::string& path);

}  // namespace drive
