#pragma once
// Engine queries beyond engine.h: the ID parser and the probe steps, exposed for tests.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

inline constexpr uint16_t kRendezvousPort = 21116;
inline constexpr std::chrono::milliseconds kProbeTimeout{2000};

// The support ID in the engine's "--get-id" output: the first line made only of six or more
// ASCII digits (a line ends only at "\n", so "\r\n" keeps a line from matching); otherwise the
// last run of 9 or 10 digits standing alone as a word; otherwise "".
std::string parseIDFromOutput(std::string_view output);

// The first digits.digits.digits in the text, "" when there is none.
std::string findVersion(std::string_view output);


// "host:21116", with the host in brackets when it is an IPv6 literal (contains a colon).
std::string rendezvousAddress(std::string_view host);

// How long an attempt has before the next address is tried beside it (RFC 8305's
// recommended Connection Attempt Delay).
inline constexpr std::chrono::milliseconds kAttemptDelay{250};

// The order in which to try resolved addresses, given their families (AF_INET6, AF_INET, ...):
// IPv6 and IPv4 alternate, IPv6 first, each family in the resolver's order; once one family
// runs out the other follows, then any other family. Indices into `families`.
std::vector<size_t> connectionOrder(const std::vector<int>& families);

// Opens a TCP connection to "host:port" or "[v6]:port" and closes it at once; nothing is sent.
// The time-out covers name resolution and the connection attempts together. When the name has
// several addresses they are raced in connectionOrder, each next one kAttemptDelay after the
// last (or at once when the last has failed): a silent IPv6 path does not hide a working IPv4.
bool probeAddress(std::string_view address, std::chrono::milliseconds timeout);

// The connection race of probeAddress over addresses already resolved, each a numeric
// "ip:port" or "[ip6]:port" in the resolver's order; false when one of them is not numeric.
bool probeResolved(const std::vector<std::string>& addresses, std::chrono::milliseconds timeout);

}  // namespace engine
