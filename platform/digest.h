#pragma once
// SHA-256 through CNG (BCryptHash), for the password digest and the engine archive's check.

#include <cstdint>
#include <span>
#include <string>

namespace platform {

// 64 lower-case hex digits; "" when CNG fails.
std::string Sha256Hex(std::span<const uint8_t> bytes);

}  // namespace platform
