#pragma once
// The stand-in PowerShell's record (drive/ps_record.h) for GoogleTest: a malformed record fails
// the current test.

#include <string>
#include <vector>

#include "drive/ps_record.h"

namespace testsupport {

using FakePsInvocation = drive::PsRun;

// A missing log reads as no invocations.
std::vector<FakePsInvocation> ReadFakePsLog(const std::string& path);

}  // namespace testsupport
