#include "platform/sha256.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

namespace reelwright::platform {
namespace {

std::string hex(const std::array<unsigned char, SHA256_BYTES>& digest) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : digest) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    return out;
}

// FIPS 180-2 examples.
TEST(Sha256, GivesTheStandardDigests) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [text, digest] : vectors) EXPECT_EQ(hex(sha256({text})), digest) << text.size() << " bytes";
}

// Stored media are keyed by these digests, so they are the very ones the store has always made.
TEST(Sha256, PartsHashAsTheirJoinedTextAsTheStoreAlwaysHashedThem) {
    ASSERT_GE(sodium_init(), 0);
    std::string bytes;
    for (int i = 0; i < 200'000; ++i) bytes.push_back(static_cast<char>((i * 131) ^ (i >> 7)));
    for (std::size_t size : {0, 1, 55, 56, 63, 64, 65, 1000, 199'999}) {
        const std::string identity = "dataurl\nimage/png\n";
        const std::string media = bytes.substr(0, size);
        const std::string joined = identity + media;
        std::array<unsigned char, SHA256_BYTES> expected{};
        crypto_hash_sha256(expected.data(), reinterpret_cast<const unsigned char*>(joined.data()), joined.size());
        EXPECT_EQ(hex(sha256({identity, media})), hex(expected)) << size;
    }
}

}  // namespace
}  // namespace reelwright::platform
