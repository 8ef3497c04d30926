/*
 * Computes the HMAC-SHA256 of some bytes as text, and checks a given text against a fresh
 * computation.
 */
#include "forward/BusMac.h"

#include "forward/MqttMessage.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

namespace {

using Digest = std::array<unsigned char, 32>;

bool Mac(const QByteArray& key, std::string_view data, Digest& out) {
    unsigned int size = 0;
    // Success needs a non-null result and all 32 bytes written.
    return HMAC(EVP_sha256(), key.constData(), static_cast<int>(key.size()),
                reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(),
                &size) != nullptr &&
           size == out.size();
}

} // namespace

std::string BusMac(const QByteArray& key, std::string_view data) {
    Digest digest{};
    // A failed HMAC gives the empty string.
    if (!Mac(key, data, digest))
        return {};
    return HexOf(digest.data(), digest.size());
}

bool BusMacHolds(const QByteArray& key, std::string_view data, std::string_view macHex) {
    const auto given = BytesOfHex(macHex);
    Digest digest{};
    // The length is checked first because the comparison below reads 32 bytes from both buffers.
    if (!given || given->size() != digest.size() || !Mac(key, data, digest))
        return false;
    // The time this takes does not depend on where the bytes differ.
    return CRYPTO_memcmp(given->data(), digest.data(), digest.size()) == 0;
}
