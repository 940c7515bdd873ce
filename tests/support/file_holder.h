#pragma once
// Holds a file open without sharing, as a virus scanner, an indexer or a backup program can:
// no other open of it (a read, a write, a rename over it) succeeds until it is released.

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/handles.h"

namespace testsupport {

class FileHolder {
public:
    explicit FileHolder(const std::string& path);
    // Joins the release timer, then lets go.
    ~FileHolder();
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;

    bool holding() const { return handle_.valid(); }
    // Lets go after `delay`, from a thread of its own, while the caller goes on.
    void releaseAfter(std::chrono::milliseconds delay);
    void release();

private:
    base::UniqueFile handle_;
    std::thread timer_;
};

}  // namespace testsupport
