/*
 * Checks the engine queries at three levels: text functions against tables, the TCP probe against
 * real loopback sockets, and the ID and version queries against a demo engine in a temporary
 * profile. The socket tests build listeners with listenOn, let the probe return, and then look at
 * the connection it left in the listener's queue. The engine tests steer the demo engine through
 * environment variables and count its runs from a log, which tells an answer taken from the cache
 * from one the engine gave. Winsock must be started before any socket helper here is used, and a
 * temporary profile must exist before any path is written.
 */
#include "engine/queries.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/handles.h"
#include "build_config.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "engine/paths.h"
#include "support/profile.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The rows pin two rules in order. A line of six or more digits ended by a bare line feed or the
// end of the text wins; failing that, the last standalone number of nine or ten digits is taken.
// "12345678\r\n" therefore gives nothing: the carriage return spoils the line, and eight digits
// are too few for the second rule.
TEST(ParseID, FirstWholeLineElseTheLastStandaloneNumber) {
    struct Case {
        const char* name;
        std::string output;
        const char* want;
    } cases[] = {
        {"nine digits, line feed", "123456789\n", "123456789"},
        {"nine digits, end of text", "123456789", "123456789"},
        {"six digits alone on a line", "123456\n", "123456"},
        {"five digits alone", "12345\n", ""},
        {"CRLF keeps the line from matching; second rule finds it", "123456789\r\n", "123456789"},
        {"eight digits with CRLF", "12345678\r\n", ""},
        {"eight digits alone on a line still make a line ID", "12345678\n", "12345678"},
        {"eight digits in text", "your id: 12345678\n", ""},
        {"seven digits with CRLF: neither rule", "1234567\r\n", ""},
        {"lines before the ID", "starting engine\nconfig loaded from C:\\x\n987654321\n", "987654321"},
        {"the first whole line wins", "111111\n222222222\n", "111111"},
        {"a whole line wins over a later word", "123456\nid 987654321 here\n", "123456"},
        {"two numbers on one line: the last", "old 111111111 new 222222222 end", "222222222"},
        {"ten digits in text", "id=1234567890;", "1234567890"},
        {"eleven digits are no ID", "id 12345678901 x", ""},
        {"digits inside words do not count", "abc123456789 123456789x _123456789 x123456789_", ""},
        {"a word before the last one", "ID:123456789 build2024010112", "123456789"},
        {"punctuation is a boundary", "(123456789).", "123456789"},
        {"UTF-8 around the digits is a boundary", "\xd8\xb4\xd9\x86\xd8\xa7\xd8\xb3\xd9\x87 123456789\xd8\x9b", "123456789"},
        {"leading space keeps a line from the first rule", " 1234567\n", ""},
        {"CRLF lines: last word match", "id 123456789\r\nnew id 987654321\r\n", "987654321"},
        {"a later bare-LF line beats CRLF lines", "123456789\r\n555555\n", "555555"},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::parseIDFromOutput(c.output), c.want) << c.name;
}

TEST(EngineVersion, FindVersionTable) {
    struct Case {
        const char* output;
        const char* want;
    } cases[] = {
        {"1.4.9\r\n", "1.4.9"},
        {"TavikDesk v12.304.5-beta", "12.304.5"},
        {"1.2.3.4", "1.2.3"},
        {"1.2 then 3.4.5", "3.4.5"},
        {"1..2.3.4", "2.3.4"},
        {"1.2.", ""},
        {"no version", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::findVersion(c.output), c.want) << c.output;
}

// An IPv6 literal has colons of its own, so it needs brackets before the port can be told apart;
// names and IPv4 addresses get the port appended as they are.
TEST(ProbeServer, AddressTable) {
    EXPECT_EQ(engine::rendezvousAddress("rs.example.com"), "rs.example.com:21116");
    EXPECT_EQ(engine::rendezvousAddress("10.1.2.3"), "10.1.2.3:21116");
    EXPECT_EQ(engine::rendezvousAddress("::1"), "[::1]:21116");
    EXPECT_EQ(engine::rendezvousAddress("2001:db8::7"), "[2001:db8::7]:21116");
}

// Winsock calls fail until WSAStartup has succeeded, and each start needs its own WSACleanup.
// listenOn, silentListener and refusedPort rely on this fixture for that, so they belong in
// TEST_F(WinsockTest, ...) only.
class WinsockTest : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override { WSACleanup(); }
};

using UniqueSocket = base::UniqueAny<SOCKET, base::FnTraits<SOCKET, ::closesocket, INVALID_SOCKET>>;

// A listener on a free port of the given loopback address; port 0 when it cannot be made.
struct Listener {
    // Owns the socket: when the Listener goes out of scope the port stops listening, which the
    // closed-port tests use on purpose.
    UniqueSocket sock;
    uint16_t port = 0;
};

// With wantPort 0 the system picks a free port, which is read back into port. Every failure
// returns with port still 0, so callers check the port and not the socket. Any family other than
// AF_INET is treated as IPv6.
Listener listenOn(int family, uint16_t wantPort = 0, int backlog = 4) {
    Listener l;
    l.sock.reset(socket(family, SOCK_STREAM, IPPROTO_TCP));
    if (!l.sock)
        return l;
    // Large and aligned enough for either family. Zeroing it also leaves the IPv6 flow information
    // and scope at 0, as the loopback address needs.
    sockaddr_storage addr{};
    int len;
    if (family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&addr);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a->sin_port = htons(wantPort);
        len = sizeof(sockaddr_in);
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(wantPort);
        len = sizeof(sockaddr_in6);
    }
    // len must be the size of the family's own address structure, set in the branch above, not the
    // size of the storage.
    if (bind(l.sock.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(l.sock.get(), backlog) != 0) {
        l.sock.reset();
        return l;
    }
    // After binding to port 0 only the socket knows the real port. The call overwrites addr, and
    // len serves as both the buffer size going in and the address size coming out.
    if (getsockname(l.sock.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return l;
    l.port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&addr)->sin_port
                                     : reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    return l;
}

// Accepts the probe's connection and reads it to its end: the probe must have closed it
// without sending a byte. Returns the bytes received, or -1 when nothing connected.
int bytesSentByProbe(SOCKET listener) {
    // May run after the probe has returned: a finished connection waits in the listener's queue
    // until accepted, even if the other end has closed it by then.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener, &readable);
    timeval tv{5, 0};
    // Winsock ignores the first argument of select. The five-second limit turns a missing
    // connection into -1 instead of a test that blocks in accept.
    if (select(0, &readable, nullptr, nullptr, &tv) != 1)
        return -1;
    UniqueSocket conn(accept(listener, nullptr, nullptr));
    if (!conn)
        return -1;
    int total = 0;
    char buf[256];
    for (;;) {
        // select leaves only the ready sockets in the set, so it has to be filled again before
        // every wait.
        FD_ZERO(&readable);
        FD_SET(conn.get(), &readable);
        timeval wait{5, 0};
        if (select(0, &readable, nullptr, nullptr, &wait) != 1)
            return -1;  // still open: the probe did not close its end
        int n = recv(conn.get(), buf, sizeof(buf), 0);
        // Zero is an orderly close and a negative value an error such as a reset; both end the
        // count with what has arrived so far.
        if (n <= 0)
            return total;
        total += n;
    }
}

TEST_F(WinsockTest, ProbeReachesLoopbackListenersAndSendsNothing) {
    struct Case {
        int family;
        const char* host;
    } cases[] = {{AF_INET, "127.0.0.1"}, {AF_INET6, "::1"}};
    for (const auto& c : cases) {
        Listener l = listenOn(c.family);
        ASSERT_NE(l.port, 0) << c.host;
        std::string address = engine::rendezvousAddress(c.host);
        // Swaps the fixed port for the listener's. Searching for the last colon keeps those inside
        // the brackets: "[::1]:21116" is cut to "[::1]:" and the new port follows.
        address = address.substr(0, address.rfind(':') + 1) + std::to_string(l.port);
        EXPECT_TRUE(engine::probeAddress(address, engine::kProbeTimeout)) << address;
        EXPECT_EQ(bytesSentByProbe(l.sock.get()), 0) << address;
    }
    // An IPv6 literal only counts in brackets.
    Listener v6 = listenOn(AF_INET6);
    ASSERT_NE(v6.port, 0);
    EXPECT_FALSE(engine::probeAddress("::1:" + std::to_string(v6.port), engine::kProbeTimeout));
}

TEST_F(WinsockTest, ProbeFailsOnClosedPortAndUnknownName) {
    uint16_t closedPort;
    {
        // The inner scope closes this listener before the probe runs, leaving a port number that
        // was valid a moment ago but has nobody listening.
        Listener l = listenOn(AF_INET);
        ASSERT_NE(l.port, 0);
        closedPort = l.port;
    }
    auto start = Clock::now();
    EXPECT_FALSE(engine::probeAddress("127.0.0.1:" + std::to_string(closedPort), engine::kProbeTimeout));
    // Leaves some room above the probe's own bound, which the race test below expects at about two
    // seconds.
    EXPECT_LT(Clock::now() - start, 2500ms);

    start = Clock::now();
    // The .invalid top-level domain is reserved and never resolves, so this exercises a failing
    // name lookup.
    EXPECT_FALSE(engine::probeAddress("no-such-host.invalid:21116", engine::kProbeTimeout));
    EXPECT_LT(Clock::now() - start, 2500ms);
}

// The result holds indexes into the input, not families. Families alternate from IPv6 while both
// last, the rest of the longer one follows in its own order, and other families come last. For {4,
// 6, 4, 6, 6} the IPv6 indexes are 1, 3, 4 and the IPv4 ones 0, 2, which interleave to 1, 0, 3, 2,
// 4.
TEST(ProbeServer, ConnectionOrderAlternatesFamiliesIPv6First) {
    constexpr int k6 = AF_INET6, k4 = AF_INET, kOther = AF_UNSPEC;
    struct Case {
        std::vector<int> families;
        std::vector<size_t> want;
    } cases[] = {
        {{}, {}},
        {{k4}, {0}},
        {{k4, k4, k4}, {0, 1, 2}},
        {{k6, k6, k4, k4}, {0, 2, 1, 3}},
        {{k4, k4, k6}, {2, 0, 1}},
        {{k6, k4, k4, k4}, {0, 1, 2, 3}},
        {{k4, k6, k4, k6, k6}, {1, 0, 3, 2, 4}},
        {{kOther, k4, k6}, {2, 1, 0}},
    };
    for (const auto& c : cases) {
        std::string name;
        for (int f : c.families)
            name += f == k6 ? "6 " : f == k4 ? "4 " : "? ";
        EXPECT_EQ(engine::connectionOrder(c.families), c.want) << name;
    }
}

std::string loopbackAddress(int family, uint16_t port) {
    return (family == AF_INET ? "127.0.0.1:" : "[::1]:") + std::to_string(port);
}

// A loopback listener that never answers a new connection: its accept queue is full and
// nobody accepts, so the stack drops further SYNs instead of refusing them. Nothing else on
// loopback is silent: an address without a listener refuses at once, and one routed nowhere
// fails as unreachable at once. Port 0 when the queue could not be filled.
struct SilentListener {
    Listener listener;
    // The connections that occupy the accept queue. They are held as long as the listener so that
    // the queue stays full while a test probes it.
    std::vector<UniqueSocket> fillers;
    // Set only once the queue has been seen to be full, unlike listener.port, which is set as soon
    // as the socket listens. Tests must check this one.
    uint16_t port = 0;
};

// Connects up to 16 clients that nobody accepts, one at a time, until one gets no answer. The
// backlog of 1 asks for a short queue, but the system decides its real length, so fullness is
// observed and not computed.
std::unique_ptr<SilentListener> silentListener(int family) {
    auto s = std::make_unique<SilentListener>();
    s->listener = listenOn(family, 0, 1);
    if (s->listener.port == 0)
        return s;
    sockaddr_storage addr{};
    int len = sizeof(addr);
    if (getsockname(s->listener.sock.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return s;
    for (int i = 0; i < 16; ++i) {
        UniqueSocket c(socket(family, SOCK_STREAM, IPPROTO_TCP));
        // Non-blocking, so that connect returns at once with WSAEWOULDBLOCK and the wait below can
        // be cut short; a blocking connect to a full queue would stall here.
        u_long nonBlocking = 1;
        if (!c || ioctlsocket(c.get(), FIONBIO, &nonBlocking) != 0)
            return s;
        if (connect(c.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 && WSAGetLastError() != WSAEWOULDBLOCK)
            return s;
        // Winsock reports a completed connect in the write set and a failed one in the exception
        // set, so both are watched; with the write set alone a refusal would look like silence.
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(c.get(), &writable);
        FD_SET(c.get(), &failed);
        timeval tv{0, 300000};
        int ready = select(0, nullptr, &writable, &failed, &tv);
        // Stored before the result is judged, so the unanswered client stays open as well. c is
        // empty after the move, which is why the check below asks fillers.back().
        s->fillers.push_back(std::move(c));
        if (ready == 0) {  // this one's SYN went unanswered: the queue is full
            s->port = s->listener.port;
            return s;
        }
        if (ready < 0 || !FD_ISSET(s->fillers.back().get(), &writable))
            return s;
    }
    return s;
}

// A port on which nothing listens: the stack refuses at once.
uint16_t refusedPort() {
    Listener l = listenOn(AF_INET);
    return l.port;  // closed as l goes
}

// The time windows carry the proof. A lower limit of 200 ms shows that a silent address holds back
// the next one for a while, and 0 to 500 ms after four refusals shows that a refusal does not. In
// the row with two silent IPv6 addresses, the 450 ms ceiling shows that IPv4 did not wait for
// both.
TEST_F(WinsockTest, ProbeRacesTheAddressesAndTheFirstToConnectWins) {
    enum Kind { kSilent4, kSilent6, kRefused4, kListening4 };
    struct Case {
        const char* name;
        std::vector<Kind> addresses;  // in the resolver's order
        bool want;
        std::chrono::milliseconds atLeast, below;
    } cases[] = {
        {"silent, then listening: the second starts after the delay", {kSilent4, kListening4}, true, 200ms, 1000ms},
        {"silent IPv6, then listening IPv4", {kSilent6, kListening4}, true, 200ms, 1000ms},
        {"IPv4 after two silent IPv6 is tried second", {kSilent6, kSilent6, kListening4}, true, 200ms, 450ms},
        {"refused ones hand on at once", {kRefused4, kRefused4, kRefused4, kRefused4, kListening4}, true, 0ms, 500ms},
        {"two silent: false at the bound", {kSilent4, kSilent6}, false, 1900ms, 2500ms},
        {"all refused: false at once", {kRefused4, kRefused4}, false, 0ms, 500ms},
        {"no address", {}, false, 0ms, 100ms},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that the silent listeners live through the probe and are
        // closed before the next case.
        std::vector<std::unique_ptr<SilentListener>> silent;
        Listener listening;
        std::vector<std::string> addresses;
        for (Kind k : c.addresses) {
            if (k == kSilent4 || k == kSilent6) {
                int family = k == kSilent4 ? AF_INET : AF_INET6;
                silent.push_back(silentListener(family));
                ASSERT_NE(silent.back()->port, 0) << c.name << ": no silent listener could be made";
                addresses.push_back(loopbackAddress(family, silent.back()->port));
            } else if (k == kRefused4) {
                uint16_t port = refusedPort();
                ASSERT_NE(port, 0) << c.name;
                addresses.push_back(loopbackAddress(AF_INET, port));
            } else {
                // There is one slot for the accepting listener: a second kListening4 in the same
                // case would close the first, so a case may list it only once.
                listening = listenOn(AF_INET);
                ASSERT_NE(listening.port, 0) << c.name;
                addresses.push_back(loopbackAddress(AF_INET, listening.port));
            }
        }
        // Started after the listeners are ready, as finding a full queue alone takes a wait of 300
        // ms.
        auto start = Clock::now();
        EXPECT_EQ(engine::probeResolved(addresses, engine::kProbeTimeout), c.want) << c.name;
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        std::printf("%s: %lld ms\n", c.name, static_cast<long long>(took.count()));
        EXPECT_GE(took, c.atLeast) << c.name;
        EXPECT_LT(took, c.below) << c.name;
        // The winner is closed at once, with nothing sent.
        if (c.want) {
            EXPECT_EQ(bytesSentByProbe(listening.sock.get()), 0) << c.name;
        }
    }
}

TEST_F(WinsockTest, ProbeServerUsesTheRendezvousHostAndPort) {
    if (std::string(build_config::kRendezvousHost) != "127.0.0.1")
        GTEST_SKIP() << "built for another rendezvous host";
    // ProbeServer takes no address, so the listener has to sit on the port it was built to use.
    // That works only for a loopback build on a machine where the port is free; otherwise the test
    // is skipped.
    Listener l = listenOn(AF_INET, engine::kRendezvousPort);
    if (l.port == 0)
        GTEST_SKIP() << "port 21116 is in use on this machine";
    EXPECT_TRUE(engine::ProbeServer());
    EXPECT_EQ(bytesSentByProbe(l.sock.get()), 0);
}

// Without an engine the version query falls back to "1.4.9". The demo engine reports "1.4.2", so a
// fallback cannot be mistaken for a real answer.
TEST(GetID, NoEngineRunsNothingAndCachesNothing) {
    testsupport::TempProfile profile;
    EXPECT_EQ(engine::GetID(), "");
    EXPECT_FALSE(platform::PathExists(engine::idCachePath()));
    EXPECT_EQ(engine::EngineVersion(), "1.4.9");
}

// Surrounding white space is dropped, but a space or letter between digits spoils the file. No
// engine is deployed, so a rejected cache shows up as an empty ID.
TEST(GetID, CachedIDCountsOnlyAsSixOrMoreDigits) {
    struct Case {
        const char* content;
        const char* want;  // with no engine deployed
    } cases[] = {
        {"123456", "123456"},
        {"  987654321\r\n", "987654321"},
        {"12345", ""},
        {"12345a789", ""},
        {"123 456789", ""},
        {"\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6", ""},  // Arabic-Indic digits
        {"", ""},
    };
    for (const auto& c : cases) {
        testsupport::TempProfile profile;
        // These calls return an error that tests false on success, hence ASSERT_FALSE. The folder
        // has to exist before the cache file can be written.
        ASSERT_FALSE(platform::MkdirAll(engine::RootDir()));
        ASSERT_FALSE(platform::WriteWholeFile(engine::idCachePath(), c.content));
        EXPECT_EQ(engine::GetID(), c.want) << c.content;
    }
}

// The demo engine deployed in a fresh profile; its starts are logged (TAVIK_DEMO_LOG).
class EngineQueries : public ::testing::Test {
protected:
    testsupport::TempProfile profile_;
    testsupport::TempDir logs_;
    // Built from logs_ and in turn used by demoLogEnv_. Members are initialised in declaration
    // order, so these three must keep theirs.
    std::string demoLog_ = logs_.path() + "\\demo.log";
    testsupport::ScopedEnv demoLogEnv_{"TAVIK_DEMO_LOG", demoLog_.c_str()};

    void SetUp() override {
        auto err = engine::EnsureExtracted();
        ASSERT_FALSE(err) << err.message();
    }
    // PIDs of the engine runs with this argument, in order.
    std::vector<int64_t> runsWith(const std::string& arg) {
        std::vector<int64_t> pids;
        std::istringstream in(platform::ReadWholeFile(demoLog_).value);
        std::string line;
        while (std::getline(in, line)) {
            // A log line is a PID, one space and the argument: "4312 --get-id" yields 4312. The
            // whole rest of the line must equal arg.
            size_t space = line.find(' ');
            if (space != std::string::npos && line.substr(space + 1) == arg)
                pids.push_back(std::stoll(line.substr(0, space)));
        }
        return pids;
    }
    std::string cached() {
        auto r = platform::ReadWholeFile(engine::idCachePath());
        // Tells a missing cache file from an empty one.
        return r.ok() ? r.value : "<none>";
    }
};

bool nineDigits(const std::string& s) {
    return s.size() == 9 && s.find_first_not_of("0123456789") == std::string::npos;
}

TEST_F(EngineQueries, GetIDAsksTheEngineAndCachesOnlyAnID) {
    std::string machineID = engine::GetID();
    ASSERT_TRUE(nineDigits(machineID)) << machineID;
    EXPECT_EQ(cached(), machineID);
    EXPECT_EQ(runsWith("--get-id").size(), 1u);

    struct Case {
        const char* mode;
        std::string want;  // "" also means nothing is cached
    } cases[] = {
        {"crlf", machineID},
        {"text:engine starting\nyour ID: 987654321 (ready)\r\n", "987654321"},
        {"eight", "12345678"},  // alone on its line: six or more digits make a line ID
        {"text:12345678\r\n", ""},
        {"none", ""},
        {"fail", ""},
    };
    for (const auto& c : cases) {
        (void)platform::RemoveFile(engine::idCachePath());
        // With the cache file gone the query has to reach the engine. The run count going up by
        // exactly one shows that it did, and that an answer without an ID is not retried within
        // the call.
        testsupport::ScopedEnv mode("TAVIK_DEMO_GETID", c.mode);
        size_t runsBefore = runsWith("--get-id").size();
        EXPECT_EQ(engine::GetID(), c.want) << c.mode;
        EXPECT_EQ(cached(), c.want.empty() ? "<none>" : c.want) << c.mode;
        EXPECT_EQ(runsWith("--get-id").size(), runsBefore + 1) << c.mode;
    }
}

TEST_F(EngineQueries, CachedIDIsUsedAndAShortOneIsReplaced) {
    // Five digits are one short of the minimum, so the file counts as no cache and the engine is
    // asked.
    ASSERT_FALSE(platform::WriteWholeFile(engine::idCachePath(), "12345"));
    std::string id = engine::GetID();
    EXPECT_TRUE(nineDigits(id)) << id;
    EXPECT_EQ(cached(), id);
    EXPECT_EQ(runsWith("--get-id").size(), 1u);

    // Once cached, the engine is not asked again, even when it would now fail.
    testsupport::ScopedEnv fail("TAVIK_DEMO_GETID", "fail");
    EXPECT_EQ(engine::GetID(), id);
    EXPECT_EQ(runsWith("--get-id").size(), 1u);
}

TEST_F(EngineQueries, AHangingEngineIsEndedAtTheBound) {
    testsupport::ScopedEnv hang("TAVIK_DEMO_GETID", "hang");
    auto start = Clock::now();
    EXPECT_EQ(engine::getIDWithin(1500ms), "");
    auto took = Clock::now() - start;
    // The lower limit shows that the engine was given its full time; the upper one is loose, to
    // allow for ending the process on a busy machine.
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 6s);
    EXPECT_EQ(cached(), "<none>");
    auto runs = runsWith("--get-id");
    ASSERT_EQ(runs.size(), 1u);
    // The engine does not outlive the query.
    base::UniqueHandle p(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(runs[0])));
    if (p && WaitForSingleObject(p.get(), 3000) != WAIT_OBJECT_0) {
        TerminateProcess(p.get(), 1);
        ADD_FAILURE() << "the hanging engine still runs";
    }
}

// The empty mode gives the demo engine's own version. "v1.2" has only two parts, so it ends in the
// same fallback as no output or a failed run.
TEST_F(EngineQueries, EngineVersionTable) {
    struct Case {
        const char* mode;
        const char* want;
    } cases[] = {
        {"", "1.4.2"},
        {"text:TavikDesk 2.0.13 (build 7)\r\n", "2.0.13"},
        {"text:v1.2\n", "1.4.9"},
        {"none", "1.4.9"},
        {"fail", "1.4.9"},
    };
    for (const auto& c : cases) {
        testsupport::ScopedEnv mode("TAVIK_DEMO_VERSION", c.mode);
        EXPECT_EQ(engine::EngineVersion(), c.want) << c.mode;
    }
}

}  // namespace
