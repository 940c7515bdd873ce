// A short selection of the fault campaign (testing/faults/run.sh runs every case): each test runs
// one case through the campaign's own driver, against the real launcher and the demo engine,
// and passes when the driver says the case held. The driver's account of the case is the
// failure message.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/profile.h"
#include "testing/faults/harness.h"

namespace {

struct Case {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FaultCampaign : public testing::TestWithParam<Case> {};

TEST_P(FaultCampaign, CaseHolds) {
    faults::Ran o = faults::RunAndCapture(testsupport::BinPath("fault_campaign.exe"), GetParam().args, 170000);
    ASSERT_TRUE(o.started) << "fault_campaign.exe did not start";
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
        Case{"NewPasswordCut", {"password-cuts", "--times", "6"}},
        Case{"ServerExitsAtOnce", {"engine", "server-exits", "30"}},
        Case{"EngineSilentAndFailing", {"engine", "exit-silent"}},
        Case{"VersionFlood", {"engine", "version-flood"}},
        Case{"PersianProfilePath", {"profile", "path-persian"}},
        Case{"OlderEngineHoldsAFile", {"profile", "older-engine-holds-file"}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
