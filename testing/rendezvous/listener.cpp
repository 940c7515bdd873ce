/*
 * Runs a loopback accept loop on its own thread between start() and stop(), with sock_ doubling as
 * the on/off state that the calling thread alone touches.
 */
#include "testing/rendezvous/listener.h"

namespace rendezvous {

Listener::Listener() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
}

Listener::~Listener() {
    stop();
    WSACleanup();
}

bool Listener::start() {
    if (on())
        return true;
    sock_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sock_ == INVALID_SOCKET)
        return false;
    BOOL exclusive = TRUE;
    // Must precede bind(); it keeps another socket from sharing the port through SO_REUSEADDR.
    setsockopt(sock_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(21116);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(sock_, 16) != 0) {
        closesocket(sock_);
        sock_ = INVALID_SOCKET;
        return false;
    }
    // The thread gets its own copy because stop() overwrites sock_ while the loop may still run.
    SOCKET s = sock_;
    accepter_ = std::thread([this, s] {
        // Ends when stop() closes the socket.
        for (;;) {
            SOCKET c = accept(s, nullptr, nullptr);
            if (c == INVALID_SOCKET)
                return;
            ++connections_;
            closesocket(c);
        }
    });
    return true;
}

void Listener::stop() {
    if (sock_ != INVALID_SOCKET)
        closesocket(sock_);
    sock_ = INVALID_SOCKET;
    // Joining before the close would wait forever; skipping it would make the next start() assign
    // over a joinable thread, which terminates the process.
    if (accepter_.joinable())
        accepter_.join();
}

}  // namespace rendezvous
