/*
 * Hashes a byte span with SHA-256 in one BCryptHash call and spells the 32-byte digest as hex.
 * Every failure returns an empty string, which can't be mistaken for a digest because even empty
 * input hashes to 64 digits.
 */
#include "platform/digest.h"

#include <windows.h>

#include <bcrypt.h>

#include "base/handles.h"

namespace platform {
namespace {

struct AlgTraits {
    static BCRYPT_ALG_HANDLE invalid() noexcept { return nullptr; }
    static void close(BCRYPT_ALG_HANDLE h) noexcept { BCryptCloseAlgorithmProvider(h, 0); }
};
using UniqueAlg = base::UniqueAny<BCRYPT_ALG_HANDLE, AlgTraits>;

}  // namespace

std::string Sha256Hex(std::span<const uint8_t> bytes) {
    UniqueAlg alg;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(alg.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return std::string();
    // BCryptHash takes a ULONG length: larger inputs (none the launcher has) are refused.
    if (bytes.size() > 0xFFFFFFFFu)
        return std::string();
    unsigned char hash[32];
    if (!BCRYPT_SUCCESS(BCryptHash(alg.get(), nullptr, 0, const_cast<PUCHAR>(bytes.data()),
                                   static_cast<ULONG>(bytes.size()), hash, sizeof hash)))
        return std::string();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    // High half of the byte first: 0xA7 gives 'a' then '7', so the 32 bytes fill exactly the 64
    // characters reserved.
    for (unsigned char b : hash) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

}  // namespace platform
