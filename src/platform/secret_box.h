#pragma once
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace reelwright::platform {

// A protected value that cannot be opened (the master key changed or was lost).
class SecretError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Secrets at rest: libsodium secretbox under a per-user master key held in the desktop
// keyring, or in a 0600 key file when no keyring answers.
class SecretBox {
public:
    // A box with the given 32-byte master key (tests).
    explicit SecretBox(std::string masterKey);
    // The user's box: keyring first, else <configDir>/master.key (made on first use).
    static std::shared_ptr<SecretBox> forUser(const std::filesystem::path& configDir);
    // The key file alone, never the keyring (tests, and machines without a desktop session).
    static std::shared_ptr<SecretBox> fromKeyFile(const std::filesystem::path& configDir);

    static bool isProtected(const std::string& stored);  // carries the versioned prefix
    std::string protect(const std::string& plain) const;  // empty stays empty
    // Plain text comes back as it is; a protected value is opened or SecretError is thrown.
    std::string reveal(const std::string& stored) const;

private:
    std::string key_;
};

}  // namespace reelwright::platform
