#pragma once
// A stand-in rendezvous server for the Windows-side tools and tests, as standin.py is for
// run.sh: it listens on 127.0.0.1:21116, accepts connections and closes them. The launcher's
// badge asks no more of a rendezvous server than that.

#include <winsock2.h>

#include <atomic>
#include <thread>

namespace rendezvous {

class Listener {
public:
    Listener();
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // False when the port is taken (by another program on this machine).
    bool start();
    void stop();
    bool on() const { return sock_ != INVALID_SOCKET; }
    // Connections accepted since this object was made, over every start.
    int connections() const { return connections_.load(); }

private:
    SOCKET sock_ = INVALID_SOCKET;
    std::thread accepter_;
    std::atomic<int> connections_{0};
};

}  // namespace rendezvous
