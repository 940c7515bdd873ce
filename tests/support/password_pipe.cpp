/*
 * Plays the server end of a one-way pipe for a single client. The constructor makes the pipe and
 * starts a thread; the thread waits for the client, notes its impersonation level, writes the
 * pieces and ends the connection as asked. Two manual-reset events link the thread to its owner:
 * connected_ reports the client, and stop_ cuts short the waits for a client, between pieces and
 * in HoldOpen.
 */
#include "support/password_pipe.h"

#include "base/utf.h"

namespace testsupport {

PasswordPipe::PasswordPipe(const std::string& name, std::vector<std::string> pieces, End end, DWORD pauseMs)
    : stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), connected_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    // FILE_FLAG_FIRST_PIPE_INSTANCE makes this fail when the name is already taken; no thread
    // starts then. Overlapped mode lets serve() give up its wait for a client when stop_ is set.
    pipe_.reset(CreateNamedPipeW(base::Widen(name).c_str(),
                                 PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_BYTE | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096, 0, nullptr));
    if (pipe_)
        thread_ = std::thread([this, pieces = std::move(pieces), end, pauseMs] { serve(pieces, end, pauseMs); });
}

PasswordPipe::~PasswordPipe() {
    // stop_ stays set, so a wait on it that begins later ends at once too. The join must come
    // before the handles the thread uses are destroyed.
    SetEvent(stop_.get());
    if (thread_.joinable())
        thread_.join();
}

bool PasswordPipe::waitConnected(DWORD limitMs) const {
    return WaitForSingleObject(connected_.get(), limitMs) == WAIT_OBJECT_0;
}

void PasswordPipe::serve(std::vector<std::string> pieces, End end, DWORD pauseMs) {
    base::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    if (!ConnectNamedPipe(pipe_.get(), &ov)) {
        // ERROR_PIPE_CONNECTED means the client came between the pipe's creation and this call,
        // which counts as connected.
        DWORD code = GetLastError();
        if (code == ERROR_IO_PENDING) {
            HANDLE waits[] = {event.get(), stop_.get()};
            if (WaitForMultipleObjects(2, waits, FALSE, 120000) != WAIT_OBJECT_0) {
                // The system may still write to ov, which lives on this stack, so the cancelled
                // connect is waited out before returning.
                CancelIoEx(pipe_.get(), &ov);
                DWORD n = 0;
                GetOverlappedResult(pipe_.get(), &ov, &n, TRUE);
                pipe_.reset();
                return;
            }
        } else if (code != ERROR_PIPE_CONNECTED) {
            pipe_.reset();
            return;
        }
    }
    SetEvent(connected_.get());
    if (ImpersonateNamedPipeClient(pipe_.get())) {
        base::UniqueHandle token;
        SECURITY_IMPERSONATION_LEVEL level{};
        DWORD size = 0;
        // TRUE has the access checked against the process's own token, not the impersonated
        // client's, which may be too weak for it.
        if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put()) &&
            GetTokenInformation(token.get(), TokenImpersonationLevel, &level, sizeof level, &size))
            clientLevel_ = static_cast<int>(level);
        RevertToSelf();
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
        // Three pieces with 200 ms make two pauses, about 400 ms in all; a stop during one drops
        // the remaining pieces.
        if (i > 0 && pauseMs > 0 && WaitForSingleObject(stop_.get(), pauseMs) == WAIT_OBJECT_0)
            break;
        OVERLAPPED wov{};
        wov.hEvent = event.get();
        ResetEvent(event.get());
        DWORD written = 0;
        if (!WriteFile(pipe_.get(), pieces[i].data(), static_cast<DWORD>(pieces[i].size()), nullptr, &wov) &&
            GetLastError() == ERROR_IO_PENDING)
            WaitForSingleObject(event.get(), 10000);
        GetOverlappedResult(pipe_.get(), &wov, &written, FALSE);
    }
    if (end == End::HoldOpen)
        WaitForSingleObject(stop_.get(), INFINITE);
    else if (end == End::Disconnect)
        DisconnectNamedPipe(pipe_.get());
    pipe_.reset();
}

}  // namespace testsupport
