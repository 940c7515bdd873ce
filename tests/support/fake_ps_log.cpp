#include "support/fake_ps_log.h"

#include <gtest/gtest.h>

#include <sstream>

#include "engine/files.h"

namespace testsupport {
namespace {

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

std::vector<FakePsInvocation> ReadFakePsLog(const std::string& path) {
    std::vector<FakePsInvocation> out;
    auto data = engine::ReadWholeFile(path);
    if (!data.ok())
        return out;
    std::istringstream in(data.value);
    std::string line;
    FakePsInvocation cur;
    bool open = false;
    while (std::getline(in, line)) {
        size_t sp = line.find(' ');
        std::string key = line.substr(0, sp);
        std::string value = sp == std::string::npos ? "" : unescape(line.substr(sp + 1));
        if (key == "invocation") {
            EXPECT_FALSE(open) << "record not ended before line: " << line;
            cur = FakePsInvocation{};
            cur.pid = std::stoul(value);
            open = true;
        } else if (!open) {
            ADD_FAILURE() << "fake PowerShell log: line outside a record: " << line;
        } else if (key == "elevated") {
            cur.elevated = value == "1";
        } else if (key == "cmdline") {
            cur.cmdline = value;
        } else if (key == "arg") {
            cur.args.push_back(value);
        } else if (key == "script") {
            cur.script = value;
        } else if (key == "output") {
            cur.output = value;
        } else if (key == "end") {
            out.push_back(cur);
            open = false;
        } else {
            ADD_FAILURE() << "fake PowerShell log: unknown line: " << line;
        }
    }
    EXPECT_FALSE(open) << "fake PowerShell log ends inside a record";
    return out;
}

}  // namespace testsupport
