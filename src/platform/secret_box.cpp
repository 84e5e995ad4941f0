/*
 * Encrypts secrets at rest with libsodium secretbox under a 32-byte master key. forUser looks the
 * key up in the desktop keyring over the session bus and falls back to a master.key file in the
 * config folder. Keyring calls run synchronously under a Deadline that cancels them after three
 * seconds. A keyring or file key of the wrong length throws rather than being replaced. protect
 * seals with a fresh nonce behind the versioned prefix; reveal passes unprefixed text through
 * unchanged and opens prefixed text or throws SecretError.
 */
#include "platform/secret_box.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/base64.h"
#include "platform/log.h"

namespace reelwright::platform {

namespace {

constexpr const char* PREFIX = "rwsecret:v1:";
// Any value starting with the family prefix counts as protected, but only the exact v1 prefix can
// be opened.
constexpr const char* PREFIX_FAMILY = "rwsecret:v";
constexpr auto KEYRING_TIMEOUT = std::chrono::milliseconds(3000);

void ensureSodium() {
    // Because this is a static, sodium_init runs once per process. It returns 0 or 1 on success
    // and a negative value on failure, and a failure then throws on every call.
    static const int ready = sodium_init();
    if (ready < 0) throw SecretError("The encryption library could not start.");
}

std::string randomBytes(std::size_t size) {
    ensureSodium();
    std::string bytes(size, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    return bytes;
}

// ---- the desktop keyring -------------------------------------------------

const SecretSchema* keyringSchema() {
    // Items are stored and looked up under this schema name by the attribute purpose=master-key.
    static const SecretSchema schema = {
        "org.reelwright.MasterKey",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// GDBus would otherwise try to autolaunch a bus, which can hang on a server.
bool sessionBusReachable() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // An explicit bus address is taken as reachable without probing it; otherwise the bus socket
    // must exist under XDG_RUNTIME_DIR.
    if (address != nullptr && *address != '\0') return true;
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir == nullptr || *runtimeDir == '\0') return false;
    struct stat info {};
    std::string socket = std::string(runtimeDir) + "/bus";
    return stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Cancels the keyring call if it has not answered in time.
class Deadline {
public:
    explicit Deadline(GCancellable* cancellable) : cancellable_(cancellable) {
        // The thread waits up to KEYRING_TIMEOUT for done_. Only if that wait times out does it
        // cancel, which makes the pending keyring call fail.
        thread_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!wake_.wait_for(lock, KEYRING_TIMEOUT, [this] { return done_; })) g_cancellable_cancel(cancellable_);
        });
    }
    // The destructor wakes the thread and joins it, so the thread never touches cancellable_ after
    // the caller releases it.
    ~Deadline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

enum class KeyringAnswer { Found, Missing, Unavailable };

KeyringAnswer keyringLookup(std::string& key) {
    if (!sessionBusReachable()) return KeyringAnswer::Unavailable;
    GCancellable* cancellable = g_cancellable_new();
    GError* error = nullptr;
    gchar* stored = nullptr;
    {
        // Scoped so that the Deadline is joined before the cancellable is released.
        Deadline deadline(cancellable);
        stored = secret_password_lookup_sync(keyringSchema(), cancellable, &error, "purpose", "master-key", nullptr);
    }
    g_object_unref(cancellable);
    // Any error, including a cancel after the timeout, is reported as Unavailable rather than
    // Missing.
    if (error != nullptr) {
        g_error_free(error);
        return KeyringAnswer::Unavailable;
    }
    if (stored == nullptr) return KeyringAnswer::Missing;
    std::string text(stored);
    secret_password_free(stored);
    try {
        key = base64Decode(text);
    } catch (const Base64Error&) {
        key.clear();
    }
    // A stored key that fails to decode or has the wrong length throws instead of returning
    // Missing, because a fresh key would leave every saved secret unopenable.
    if (key.size() != crypto_secretbox_KEYBYTES) {
        throw SecretError("The master key in the desktop keyring is damaged; saved secrets cannot be opened.");
    }
    return KeyringAnswer::Found;
}

bool keyringStore(const std::string& key) {
    if (!sessionBusReachable()) return false;
    GCancellable* cancellable = g_cancellable_new();
    GError* error = nullptr;
    gboolean stored = FALSE;
    {
        Deadline deadline(cancellable);
        std::string text = base64Encode(key);
        stored = secret_password_store_sync(keyringSchema(), SECRET_COLLECTION_DEFAULT, "Reelwright master key",
                                            text.c_str(), cancellable, &error, "purpose", "master-key", nullptr);
        sodium_memzero(text.data(), text.size());
    }
    g_object_unref(cancellable);
    if (error != nullptr) {
        g_error_free(error);
        return false;
    }
    return stored == TRUE;
}

// ---- the key file --------------------------------------------------------

std::optional<std::string> readKeyFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    std::string key;
    try {
        key = base64Decode(text);
    } catch (const Base64Error&) {
    }
    if (key.size() != crypto_secretbox_KEYBYTES) {
        // Replacing it would make every saved secret unreadable for good.
        throw SecretError("The master key file \"" + file.string() + "\" is damaged; saved secrets cannot be opened.");
    }
    // Permissions are reset on every successful read, so a key file loosened in the meantime goes
    // back to owner-only.
    chmod(file.c_str(), 0600);
    return key;
}

// Written under a temporary name and linked into place, so two processes agree on one key.
std::string createKeyFile(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    chmod(file.parent_path().c_str(), 0700);
    std::string key = randomBytes(crypto_secretbox_KEYBYTES);
    std::string text = base64Encode(key) + "\n";
    std::filesystem::path temp = file;
    // The process id in the temporary name keeps two processes from writing the same temporary
    // file.
    temp += ".tmp" + std::to_string(getpid());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw SecretError("Could not create the master key file \"" + file.string() + "\".");
    // Success requires the whole text to be written in one call and synced to disk before the link
    // is made.
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    close(fd);
    sodium_memzero(text.data(), text.size());
    if (!written) {
        unlink(temp.c_str());
        throw SecretError("Could not write the master key file \"" + file.string() + "\".");
    }
    // Unlike rename, link fails when master.key already exists, so a process that loses the race
    // keeps the winner's key instead of replacing it.
    int linked = link(temp.c_str(), file.c_str());
    unlink(temp.c_str());
    if (linked != 0) {
        // After a lost race, the key the other process wrote is returned; if no readable file is
        // there, this throws.
        if (auto existing = readKeyFile(file)) return *existing;
        throw SecretError("Could not create the master key file \"" + file.string() + "\".");
    }
    return key;
}

std::string keyFromFile(const std::filesystem::path& configDir) {
    std::filesystem::path file = configDir / "master.key";
    if (auto key = readKeyFile(file)) return *key;
    return createKeyFile(file);
}

}  // namespace

SecretBox::SecretBox(std::string masterKey) : key_(std::move(masterKey)) {
    ensureSodium();
    if (key_.size() != crypto_secretbox_KEYBYTES) throw SecretError("A master key must be 32 bytes.");
}

std::shared_ptr<SecretBox> SecretBox::forUser(const std::filesystem::path& configDir) {
    std::string key;
    // Found: use the keyring key. Missing: reuse an existing key file, or else store a new random
    // key in the keyring; if storing fails, that key is dropped and the file path reads or creates
    // master.key. Unavailable: go straight to the file path.
    switch (keyringLookup(key)) {
        case KeyringAnswer::Found:
            return std::make_shared<SecretBox>(key);
        case KeyringAnswer::Missing: {
            // A key file made while no keyring answered still protects saved secrets: keep using it.
            if (auto fileKey = readKeyFile(configDir / "master.key")) return std::make_shared<SecretBox>(*fileKey);
            // Reached only when neither the keyring nor the file holds a key, so a fresh key
            // cannot strand any saved secret.
            key = randomBytes(crypto_secretbox_KEYBYTES);
            if (keyringStore(key)) return std::make_shared<SecretBox>(key);
            break;
        }
        case KeyringAnswer::Unavailable:
            break;
    }
    return fromKeyFile(configDir);
}

std::shared_ptr<SecretBox> SecretBox::fromKeyFile(const std::filesystem::path& configDir) {
    return std::make_shared<SecretBox>(keyFromFile(configDir));
}

bool SecretBox::isProtected(const std::string& stored) { return stored.rfind(PREFIX_FAMILY, 0) == 0; }

std::string SecretBox::protect(const std::string& plain) const {
    if (plain.empty()) return plain;
    // The layout is nonce, then MAC and ciphertext: 24 + 16 + size bytes, so a 5-byte secret seals
    // to 45 bytes before base64.
    std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    // A fresh random nonce on each call makes the same plaintext seal differently every time.
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), out, reinterpret_cast<const unsigned char*>(key_.data()));
    return PREFIX + base64Encode(sealed);
}

std::string SecretBox::reveal(const std::string& stored) const {
    if (!isProtected(stored)) return stored;
    // The family prefix without the exact v1 tag, such as rwsecret:v2:, marks a format this code
    // cannot read.
    if (stored.rfind(PREFIX, 0) != 0) {
        throw SecretError("A saved secret was protected by a newer version of Reelwright and cannot be opened.");
    }
    std::string sealed;
    try {
        sealed = base64Decode(std::string_view(stored).substr(std::char_traits<char>::length(PREFIX)));
    } catch (const Base64Error&) {
        throw SecretError("A saved secret is damaged and cannot be opened.");
    }
    // Anything shorter than the nonce plus the MAC cannot hold even an empty plaintext.
    if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        throw SecretError("A saved secret is damaged and cannot be opened.");
    }
    std::string plain(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    // A failed open means either the wrong key or altered bytes; both give the same error.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), in + crypto_secretbox_NONCEBYTES,
                                   sealed.size() - crypto_secretbox_NONCEBYTES, in,
                                   reinterpret_cast<const unsigned char*>(key_.data())) != 0) {
        // Read after "The saved <key> could not be decrypted: ".
        throw SecretError(
            "it was sealed under a master key this account does not have (a data folder moved from another "
            "account, or a lost key file).");
    }
    return plain;
}

}  // namespace reelwright::platform
