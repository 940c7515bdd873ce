#pragma once
// The launcher's side of the full-access password pipe, served by the test itself: created when
// the object is made (before the elevated run starts), served on a thread of its own.

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/handles.h"

namespace testsupport {

class PasswordPipe {
public:
    enum class End {
        Close,       // write, then close the handle, as the launcher does
        HoldOpen,    // write, then keep the pipe open until the object goes
        Disconnect,  // write, then DisconnectNamedPipe (which drops what was not read)
    };
    // `pieces`: written one after the other with `pauseMs` between them.
    PasswordPipe(const std::string& name, std::vector<std::string> pieces, End end = End::Close, DWORD pauseMs = 0);
    ~PasswordPipe();
    PasswordPipe(const PasswordPipe&) = delete;
    PasswordPipe& operator=(const PasswordPipe&) = delete;

    bool created() const { return pipe_.valid(); }
    // Whether a client connected (waits up to `limitMs` for it).
    bool waitConnected(DWORD limitMs) const;
    // How the server sees the client's token when it impersonates it: the impersonation level
    // (SecurityAnonymous ... SecurityDelegation), or -1 when it could not be asked.
    int clientImpersonationLevel() const { return clientLevel_.load(); }

private:
    void serve(std::vector<std::string> pieces, End end, DWORD pauseMs);

    base::UniqueFile pipe_;
    base::UniqueHandle stop_;
    base::UniqueHandle connected_;
    std::atomic<int> clientLevel_{-1};
    std::thread thread_;
};

}  // namespace testsupport
