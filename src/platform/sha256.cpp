/*
 * Hashes a sequence of byte strings as if they were joined into one, through OpenSSL's EVP digest
 * interface.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace reelwright::platform {

std::array<unsigned char, SHA256_BYTES> sha256(std::initializer_list<std::string_view> parts) {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Each step runs only if all earlier ones succeeded, so any failure, including a null context,
    // ends in one exception. For example, {"ab", "c"} hashes the same as {"abc"}.
    bool done = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
    for (std::string_view part : parts) {
        done = done && EVP_DigestUpdate(context.get(), part.data(), part.size()) == 1;
    }
    std::array<unsigned char, SHA256_BYTES> digest{};
    unsigned int size = 0;
    done = done && EVP_DigestFinal_ex(context.get(), digest.data(), &size) == 1 && size == SHA256_BYTES;
    if (!done) throw std::runtime_error("SHA-256 could not be computed.");
    return digest;
}

}  // namespace reelwright::platform
