/*
 * Opens the file with share mode 0 and closes the handle on release, whether called directly, by
 * the timer thread or at destruction.
 */
#include "support/file_holder.h"

#include "base/utf.h"

namespace testsupport {

FileHolder::FileHolder(const std::string& path)
    : handle_(CreateFileW(base::Widen(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                          nullptr)) {}

FileHolder::~FileHolder() {
    if (timer_.joinable())
        timer_.join();
    release();
}

void FileHolder::releaseAfter(std::chrono::milliseconds delay) {
    // Use it once per holder: assigning to a std::thread that is still joinable ends the process.
    timer_ = std::thread([this, delay] {
        std::this_thread::sleep_for(delay);
        release();
    });
}

void FileHolder::release() { handle_.reset(); }

}  // namespace testsupport
