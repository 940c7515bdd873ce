/*
 * Reads the log through drive::ReadPsRecord and reports its problems as non-fatal failures, so the
 * caller still gets the runs.
 */
#include "support/fake_ps_log.h"

#include <gtest/gtest.h>

namespace testsupport {

std::vector<FakePsInvocation> ReadFakePsLog(const std::string& path) {
    drive::PsRecord record = drive::ReadPsRecord(path);
    for (const auto& problem : record.problems)
        ADD_FAILURE() << "fake PowerShell log " << path << ": " << problem;
    return record.runs;
}

}  // namespace testsupport
