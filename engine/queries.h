#pragma once
// Engine queries beyond engine.h: the ID parser and the probe steps, exposed for tests.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

inline constexpr uint16_t kRendezvousPort = 21116;
inline constexpr std::chrono::milliseconds kProbeTimeout{2000};
inline constexpr const char* kVersionFallback = "1.4.9";

// The support ID in the engine's "--get-id" output: the first line made only of six or more
// ASCII digits (a line ends only at "\n", so "\r\n" keeps a line from matching); otherwise the
// last run of 9 or 10 digits standing alone as a word; otherwise "".
std::string parseIDFromOutput(std::string_view output);

// The first digits.digits.digits in the text, "" when there is none.
std::string findVersion(std::string_view output);

// GetID with the bound on the engine run given; GetID uses the bound of runCapture.
std::string getIDWithin(std::chrono::milliseconds bound);

// "host:21116", with the host in brackets when it is an IPv6 literal (contains a colon).
std::string rendezvousAddress(std::string_view host);

// Opens a TCP connection to "host:port" or "[v6]:port" and closes it at once; nothing is sent.
// The time-out covers name resolution and the connection attempts together.
bool probeAddress(std::string_view address, std::chrono::milliseconds timeout);

}  // namespace engine
