/*
 * Turns the text of a run log back into runs, line by line: the first space splits a key from its
 * escaped value, and fields gather in one current run until its end line. Malformed lines are
 * reported as problems and parsing goes on.
 */
#include "drive/ps_record.h"

#include <cstdlib>
#include <sstream>

#include "drive/files.h"

namespace drive {
namespace {

// The character after a backslash is consumed with it, so an escaped backslash followed by n stays
// a backslash and an n. A lone backslash at the very end is kept.
std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

}  // namespace

PsRecord ParsePsRecord(const std::string& text) {
    PsRecord r;
    std::istringstream in(text);
    std::string line;
    PsRun cur;
    bool open = false;
    while (std::getline(in, line)) {
        size_t sp = line.find(' ');
        std::string key = line.substr(0, sp);
        std::string value = sp == std::string::npos ? "" : unescape(line.substr(sp + 1));
        if (key == "invocation") {
            if (open)
                r.problems.push_back("record not ended before line: " + line);
            // Runs are stored only at their end line, so one cut short by a new invocation is
            // dropped and leaves just the problem.
            cur = PsRun{};
            cur.pid = strtoul(value.c_str(), nullptr, 10);
            open = true;
        } else if (!open) {
            r.problems.push_back("line outside a record: " + line);
        } else if (key == "cmdline") {
            cur.cmdline = value;
        } else if (key == "arg") {
            cur.args.push_back(value);
        } else if (key == "script") {
            cur.script = value;
        } else if (key == "end") {
            r.runs.push_back(cur);
            open = false;
        } else {
            r.problems.push_back("unknown line: " + line);
        }
    }
    if (open)
        r.problems.push_back("the record ends inside a run");
    return r;
}

PsRecord ReadPsRecord(const std::string& path) { return ParsePsRecord(ReadFileBytes(path).value_or("")); }

}  // namespace drive
