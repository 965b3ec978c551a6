/*
 * Makes random tokens, hashes and compares them, and encodes bytes as base64, all through
 * libsodium.
 */
#include <sodium.h>

#include <array>
#include <stdexcept>

#include "classroom/classroom_detail.h"

namespace echolab::classroom {

namespace {

void ready() {
    // Safe to call again; it fails only when the system has no random source.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start (no random source)");
}

}  // namespace

// The 32 random bytes become 43 characters from letters, digits, - and _, so a token fits in a URL
// unescaped and passes the server's check of a key file.
std::string random_token() {
    ready();
    std::array<unsigned char, 32> bytes;
    randombytes_buf(bytes.data(), bytes.size());
    constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
    // The encoded length counts a terminating zero (44 here), which must not stay in the string.
    text.resize(text.find('\0'));
    sodium_memzero(bytes.data(), bytes.size());
    return text;
}

// No key or salt goes in, so equal tokens give equal hashes. The result is raw bytes, not text.
std::string token_hash(std::string_view token) {
    ready();
    std::string hash(crypto_generichash_BYTES, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(),
                       reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr, 0);
    return hash;
}

// Two empty hashes count as different, so an unset one matches nothing.
bool same_hash(std::string_view a, std::string_view b) {
    // Hashes have one length; a different one is no secret.
    return a.size() == b.size() && !a.empty() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64(std::string_view bytes) {
    constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      variant);
    // Three bytes give a length of 5, cut to 4; empty input gives an empty string.
    text.resize(text.size() - 1);  // the terminating zero
    return text;
}

}  // namespace echolab::classroom
