#pragma once
// The protected copy's stamp (%ProgramFiles%\TavikDesk\app.stamp) written for one test and put
// back as it was when the test ends.

#include <optional>
#include <string>

namespace testsupport {

class ProtectedStamp {
public:
    ProtectedStamp();
    ~ProtectedStamp();
    ProtectedStamp(const ProtectedStamp&) = delete;
    ProtectedStamp& operator=(const ProtectedStamp&) = delete;

    // False when the stamp could not be written.
    bool write(const std::string& text);
    void remove();

private:
    std::string path_;
    std::optional<std::string> old_;
    bool hadFolder_ = false;
};

// The stamp the elevated run gives a copy of the running program's engine (FullAccessCopyStamp).
std::string LauncherStamp();

}  // namespace testsupport
