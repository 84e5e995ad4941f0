/*
 * Computes the HMAC-SHA256 of path keyed by token through libsodium's streaming interface and
 * returns it as lowercase hex.
 */
#include "shell/url_signature.h"

#include <sodium.h>

namespace reelwright::shell {

std::string pathSignature(std::string_view token, std::string_view path) {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(token.data()), token.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(path.data()), path.size());
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_final(&state, mac);
    // The 32 MAC bytes give 64 hex digits, plus the terminating NUL that sodium_bin2hex writes.
    char hex[crypto_auth_hmacsha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
    return hex;
}

}  // namespace reelwright::shell
