#pragma once
// Small helpers shared by the simulator's parts: hashing, seeded randomness, base64, text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace reelwright::sim {

using Json = nlohmann::ordered_json;

// 64-bit FNV-1a; every seed in the simulator comes from it so the same input gives the same output.
std::uint64_t hashBytes(std::string_view bytes, std::uint64_t seed = 1469598103934665603ULL);
std::string hexOf(std::uint64_t value, int digits = 16);

// splitmix64: small, fast, and identical on every platform.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    // Uniform in [0, n); n must be above 0.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
    bool chance(double p) { return unit() < p; }
    template <typename T>
    const T& pick(const std::vector<T>& items) { return items[below(items.size())]; }

private:
    std::uint64_t state_;
};

std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

struct DataUrl {
    std::string mediaType;
    std::string bytes;
};
// Only the base64 form; anything else is no data URL.
std::optional<DataUrl> parseDataUrl(std::string_view text);

std::string toLower(std::string_view text);
std::string trim(std::string_view text);
bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);
bool containsInsensitive(std::string_view text, std::string_view needle);
std::vector<std::string> splitLines(std::string_view text);
std::vector<std::string> splitOn(std::string_view text, char separator);
// Shortens at a word boundary and adds "..." when cut.
std::string shorten(std::string_view text, std::size_t maxChars);
std::string capitalise(std::string text);
// "a" or "an" and the phrase, by how the phrase is spoken ("an olive sofa", "a teal lamp").
std::string withArticle(std::string_view phrase);

}  // namespace reelwright::sim
