// Engine queries: the support ID (cached in support.id), the engine version, and whether the
// rendezvous server accepts TCP connections.
//
// Threading: GetID and EngineVersion run on any thread and share nothing in memory. ProbeServer
// resolves the host name on a worker thread so that a resolver that never answers cannot hold
// the caller past its time-out; the worker owns its share of the lookup state and ends by itself.

#include "engine/queries.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "base/utf.h"
#include "build_config.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "engine/paths.h"
#include "engine/process.h"

namespace engine {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The word characters of \b in RE2 and Go: ASCII letters, digits and the underscore. Every
// other byte, UTF-8 sequences included, is a non-word character.
bool isWordChar(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool allDigits(std::string_view s) {
    for (char c : s) {
        if (!isDigit(c))
            return false;
    }
    return true;
}

bool isCachedID(std::string_view s) { return s.size() >= 6 && allDigits(s); }

// Length of the run of digits at s[i...], 0 when s[i] is not a digit.
size_t digitRun(std::string_view s, size_t i) {
    size_t j = i;
    while (j < s.size() && isDigit(s[j]))
        ++j;
    return j - i;
}

}  // namespace

std::string parseIDFromOutput(std::string_view output) {
    // First rule: a whole line of at least six digits.
    for (size_t start = 0;;) {
        size_t end = output.find('\n', start);
        if (end == std::string_view::npos)
            end = output.size();
        std::string_view line = output.substr(start, end - start);
        if (isCachedID(line))
            return std::string(line);
        if (end == output.size())
            break;
        start = end + 1;
    }
    // Second rule: \b\d{9,10}\b, the last match. Digits are word characters, so a match is a
    // whole run of word characters that is all digits and 9 or 10 long.
    std::string_view last;
    for (size_t i = 0; i < output.size();) {
        if (!isWordChar(output[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        bool digits = true;
        while (j < output.size() && isWordChar(output[j])) {
            digits = digits && isDigit(output[j]);
            ++j;
        }
        if (digits && (j - i == 9 || j - i == 10))
            last = output.substr(i, j - i);
        i = j;
    }
    return std::string(last);
}

std::string findVersion(std::string_view output) {
    // \d+\.\d+\.\d+, leftmost. A match can only begin where a run of digits begins (a later
    // start inside the same run would match too), so only run starts are tried.
    for (size_t i = 0; i < output.size(); ++i) {
        if (!isDigit(output[i]) || (i > 0 && isDigit(output[i - 1])))
            continue;
        size_t a = digitRun(output, i);
        size_t p = i + a;
        if (p >= output.size() || output[p] != '.')
            continue;
        size_t b = digitRun(output, p + 1);
        size_t q = p + 1 + b;
        if (b == 0 || q >= output.size() || output[q] != '.')
            continue;
        size_t c = digitRun(output, q + 1);
        if (c == 0)
            continue;
        return std::string(output.substr(i, q + 1 + c - i));
    }
    return "";
}

std::string getIDWithin(std::chrono::milliseconds bound) {
    auto cached = platform::ReadWholeFile(idCachePath());
    if (cached.ok()) {
        std::string id = base::TrimSpace(cached.value);
        if (isCachedID(id))
            return id;
    }
    std::string exe = EnginePath();
    if (!platform::PathExists(exe))
        return "";
    RunLimits limits;
    limits.timeout = bound;
    RunOutput run = runCaptureWith(exe, {"--get-id"}, limits);
    if (run.error && run.output.empty())
        return "";
    std::string id = parseIDFromOutput(run.output);
    if (id.empty())
        return "";
    // Best effort: without the cache the engine is simply asked again next time.
    (void)platform::MkdirAll(RootDir());
    (void)platform::WriteFileAtomic(idCachePath(), id);
    return id;
}

std::string GetID() { return getIDWithin(RunLimits{}.timeout); }

EngineVersionQuery::EngineVersionQuery(std::chrono::milliseconds bound) {
    std::string exe = EnginePath();
    RunLimits limits;
    limits.timeout = bound;
    if (platform::PathExists(exe))
        run_ = std::make_unique<CaptureInFlight>(exe, Args{"--version"}, limits);
}

EngineVersionQuery::~EngineVersionQuery() = default;

std::string EngineVersionQuery::answer() {
    if (run_) {
        const RunOutput& run = run_->finish();
        if (!(run.error && run.output.empty())) {
            std::string version = findVersion(run.output);
            if (!version.empty())
                return version;
        }
    }
    return kVersionFallback;
}

HANDLE EngineVersionQuery::process() const { return run_ ? run_->process() : nullptr; }
unsigned long long EngineVersionQuery::deadline() const { return run_ ? run_->deadline() : 0; }
HANDLE EngineVersionQuery::outputReady() const { return run_ ? run_->outputReady() : nullptr; }
void EngineVersionQuery::takeOutput() {
    if (run_)
        run_->takeOutput();
}

std::string EngineVersion() { return EngineVersionQuery().answer(); }

std::string rendezvousAddress(std::string_view host) {
    // Built by appending: GCC 12 warns falsely (-Wrestrict) on "[" + std::string(...).
    bool literal = host.find(':') != std::string_view::npos;
    std::string address;
    if (literal)
        address.push_back('[');
    address.append(host);
    if (literal)
        address.push_back(']');
    address.push_back(':');
    address.append(std::to_string(kRendezvousPort));
    return address;
}

namespace {

using UniqueSocket = base::UniqueAny<SOCKET, base::FnTraits<SOCKET, ::closesocket, INVALID_SOCKET>>;

struct HostPort {
    std::string host;
    std::string port;
};

// "host:port" or "[host]:port"; a bare host with a colon in it is refused, as an IPv6 literal
// must come in brackets.
std::optional<HostPort> splitHostPort(std::string_view address) {
    HostPort hp;
    size_t colon;
    if (!address.empty() && address[0] == '[') {
        size_t close = address.find(']');
        if (close == std::string_view::npos || close + 1 >= address.size() || address[close + 1] != ':')
            return std::nullopt;
        hp.host = std::string(address.substr(1, close - 1));
        colon = close + 1;
    } else {
        colon = address.rfind(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        hp.host = std::string(address.substr(0, colon));
        if (hp.host.find(':') != std::string::npos)
            return std::nullopt;
    }
    hp.port = std::string(address.substr(colon + 1));
    if (hp.port.empty() || hp.port.size() > 5 || !allDigits(hp.port) || std::stoul(hp.port) > 65535)
        return std::nullopt;
    return hp;
}

bool winsockReady() {
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

struct ResolvedAddress {
    sockaddr_storage addr{};
    int length = 0;
    int family = 0;
};

// One lookup of a name, shared by the worker that runs it and every caller that waits for it.
struct Lookup {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::vector<ResolvedAddress> addresses;
};

// Lookups still running, by "host\nport": a caller that finds one waits for it instead of
// starting another, so a resolver that hangs costs one worker per name, not one per probe.
struct RunningLookups {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<Lookup>> byKey;
};

// Never destroyed: a worker may still finish after main has returned.
RunningLookups& runningLookups() {
    static auto* lookups = new RunningLookups;
    return *lookups;
}

// GetAddrInfoW for the host and port with the given flags; empty when it finds nothing.
std::vector<ResolvedAddress> addressesOf(const HostPort& hp, int flags) {
    std::vector<ResolvedAddress> found;
    auto whost = base::TryWiden(hp.host);
    auto wport = base::TryWiden(hp.port);
    if (!whost || !wport)
        return found;
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = flags;
    ADDRINFOW* list = nullptr;
    if (GetAddrInfoW(hp.host.empty() ? nullptr : whost->c_str(), wport->c_str(), &hints, &list) != 0)
        return found;
    for (ADDRINFOW* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        ResolvedAddress r;
        memcpy(&r.addr, ai->ai_addr, ai->ai_addrlen);
        r.length = static_cast<int>(ai->ai_addrlen);
        r.family = ai->ai_family;
        found.push_back(r);
    }
    FreeAddrInfoW(list);
    return found;
}

void runLookup(std::string key, HostPort hp, std::shared_ptr<Lookup> lookup) {
    std::vector<ResolvedAddress> found = addressesOf(hp, 0);
    {
        RunningLookups& running = runningLookups();
        std::lock_guard<std::mutex> lock(running.mu);
        auto it = running.byKey.find(key);
        if (it != running.byKey.end() && it->second == lookup)
            running.byKey.erase(it);
    }
    {
        std::lock_guard<std::mutex> lock(lookup->mu);
        lookup->addresses = std::move(found);
        lookup->done = true;
    }
    lookup->cv.notify_all();
}

// The addresses of the name, or nullopt when the lookup did not finish before the deadline.
std::optional<std::vector<ResolvedAddress>> resolve(const HostPort& hp,
                                                    std::chrono::steady_clock::time_point deadline) {
    // An address literal needs no resolver, so no worker either (a thread costs about 1 MB
    // under Wine, and the probe runs every round).
    if (!hp.host.empty()) {
        std::vector<ResolvedAddress> literal = addressesOf(hp, AI_NUMERICHOST);
        if (!literal.empty())
            return literal;
    }
    std::string key = hp.host + "\n" + hp.port;
    std::shared_ptr<Lookup> lookup;
    {
        RunningLookups& running = runningLookups();
        std::lock_guard<std::mutex> lock(running.mu);
        auto it = running.byKey.find(key);
        if (it != running.byKey.end()) {
            lookup = it->second;
        } else {
            lookup = std::make_shared<Lookup>();
            try {
                std::thread(runLookup, key, hp, lookup).detach();
            } catch (const std::system_error&) {
                return std::nullopt;
            }
            running.byKey.emplace(key, lookup);
        }
    }
    std::unique_lock<std::mutex> lock(lookup->mu);
    if (!lookup->cv.wait_until(lock, deadline, [&] { return lookup->done; }))
        return std::nullopt;
    return lookup->addresses;
}

// Starts a non-blocking connect; an invalid socket when it failed at once.
UniqueSocket startConnect(const ResolvedAddress& address, bool* connected) {
    *connected = false;
    UniqueSocket sock(socket(address.family, SOCK_STREAM, IPPROTO_TCP));
    if (!sock)
        return sock;
    u_long nonBlocking = 1;
    if (ioctlsocket(sock.get(), FIONBIO, &nonBlocking) != 0)
        return UniqueSocket();
    if (connect(sock.get(), reinterpret_cast<const sockaddr*>(&address.addr), address.length) == 0) {
        *connected = true;
        return sock;
    }
    if (WSAGetLastError() != WSAEWOULDBLOCK)
        return UniqueSocket();
    return sock;
}

timeval timevalUntil(std::chrono::steady_clock::time_point when) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(when - std::chrono::steady_clock::now());
    if (left.count() < 0)
        left = std::chrono::microseconds(0);
    timeval tv;
    tv.tv_sec = static_cast<long>(left.count() / 1000000);
    tv.tv_usec = static_cast<long>(left.count() % 1000000);
    return tv;
}

// Races the connections as RFC 8305 has dual-stack clients do: the next address starts when
// the one before has failed or has not connected within kAttemptDelay, the first to connect
// wins, and every other attempt is closed as `pending` goes out of scope.
bool raceConnections(const std::vector<ResolvedAddress>& addresses, std::chrono::steady_clock::time_point deadline) {
    std::vector<int> families;
    for (const ResolvedAddress& a : addresses)
        families.push_back(a.family);
    std::vector<size_t> order = connectionOrder(families);
    std::vector<UniqueSocket> pending;
    size_t next = 0;
    auto nextStart = std::chrono::steady_clock::now();
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        // select takes at most FD_SETSIZE sockets; with a 250 ms stagger that is never near.
        while (next < order.size() && now >= nextStart && pending.size() < static_cast<size_t>(FD_SETSIZE)) {
            bool connected = false;
            UniqueSocket sock = startConnect(addresses[order[next++]], &connected);
            if (connected)
                return true;
            if (sock) {
                pending.push_back(std::move(sock));
                nextStart = now + kAttemptDelay;
            }
        }
        if (pending.empty()) {
            if (next >= order.size())
                return false;
            continue;  // every attempt so far failed at once: the next one starts now
        }
        auto wake = next < order.size() ? std::min(nextStart, deadline) : deadline;
        timeval tv = timevalUntil(wake);
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        for (const UniqueSocket& sock : pending) {
            FD_SET(sock.get(), &writable);
            FD_SET(sock.get(), &failed);
        }
        // Windows reports a refused non-blocking connect in the exception set, not the write set.
        int ready = select(0, nullptr, &writable, &failed, &tv);
        if (ready < 0)
            return false;
        if (ready == 0)
            continue;
        bool anyFailed = false;
        for (auto it = pending.begin(); it != pending.end();) {
            SOCKET s = it->get();
            if (!FD_ISSET(s, &writable) && !FD_ISSET(s, &failed)) {
                ++it;
                continue;
            }
            int soError = 0;
            int len = sizeof(soError);
            bool ok = FD_ISSET(s, &writable) &&
                      getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) == 0 && soError == 0;
            if (ok)
                return true;
            it = pending.erase(it);
            anyFailed = true;
        }
        // A failed attempt hands its turn on at once rather than after the stagger.
        if (anyFailed)
            nextStart = std::chrono::steady_clock::now();
    }
}

std::optional<ResolvedAddress> numericAddress(std::string_view address) {
    auto hp = splitHostPort(address);
    if (!hp || hp->host.empty())
        return std::nullopt;
    std::vector<ResolvedAddress> found = addressesOf(*hp, AI_NUMERICHOST);
    if (found.size() != 1)
        return std::nullopt;
    return found[0];
}

}  // namespace

std::vector<size_t> connectionOrder(const std::vector<int>& families) {
    std::vector<size_t> v6, v4, other;
    for (size_t i = 0; i < families.size(); ++i) {
        if (families[i] == AF_INET6)
            v6.push_back(i);
        else if (families[i] == AF_INET)
            v4.push_back(i);
        else
            other.push_back(i);
    }
    std::vector<size_t> order;
    for (size_t i = 0; i < std::max(v6.size(), v4.size()); ++i) {
        if (i < v6.size())
            order.push_back(v6[i]);
        if (i < v4.size())
            order.push_back(v4[i]);
    }
    order.insert(order.end(), other.begin(), other.end());
    return order;
}

bool probeAddress(std::string_view address, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto hp = splitHostPort(address);
    if (!hp || !winsockReady())
        return false;
    auto addresses = resolve(*hp, deadline);
    if (!addresses)
        return false;
    return raceConnections(*addresses, deadline);
}

bool probeResolved(const std::vector<std::string>& addresses, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!winsockReady())
        return false;
    std::vector<ResolvedAddress> resolved;
    for (const std::string& a : addresses) {
        auto r = numericAddress(a);
        if (!r)
            return false;
        resolved.push_back(*r);
    }
    return raceConnections(resolved, deadline);
}

bool ProbeServer() { return probeAddress(rendezvousAddress(build_config::kRendezvousHost), kProbeTimeout); }

}  // namespace engine
