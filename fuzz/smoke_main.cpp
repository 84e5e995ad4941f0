// The test build's stand-in for libFuzzer's main: every seed of a corpus folder, then a fixed
// number of mutations of them from a fixed random seed, each handed to the target once. A crash,
// a sanitizer report or a failed check of the target fails the test; the same run every time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr int MUTATIONS = 3000;
constexpr std::size_t MAX_INPUT = 64 * 1024;

// Pieces that reach the parsers' edges: nesting, escapes, odd numbers, UTF-8 and fences.
const char* const TOKENS[] = {"[", "]", "{", "}", "\"", "\\", ",", ":", "{\"a\":", "[[[[[[[[", "\\u0000", "\\ud800",
                              "1e999", "-0", "18446744073709551616", "\xC3\xA9", "\xFF", "```json", "null", "%2e%2e",
                              "\"showTitle\":\"x\"", "\"id\":1", "\"scenes\":[", "data:image/png;base64,"};

std::string mutate(std::string input, std::mt19937_64& random) {
    const auto below = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random() % n); };
    const int steps = 1 + static_cast<int>(below(4));
    for (int step = 0; step < steps; ++step) {
        const std::size_t at = below(input.size() + 1);
        switch (below(6)) {
            case 0:  // flip a bit
                if (!input.empty()) input[below(input.size())] ^= static_cast<char>(1u << below(8));
                break;
            case 1:  // drop a run
                if (!input.empty()) input.erase(below(input.size()), 1 + below(16));
                break;
            case 2:  // insert a token
                input.insert(at, TOKENS[below(std::size(TOKENS))]);
                break;
            case 3:  // repeat a token many times
                for (std::size_t n = 1 + below(400); n > 0; --n) input.insert(at, TOKENS[below(4)]);
                break;
            case 4:  // cut the rest off
                input.resize(at);
                break;
            default:  // copy a run elsewhere
                if (!input.empty()) {
                    const std::size_t from = below(input.size());
                    input.insert(at, input.substr(from, 1 + below(64)));
                }
        }
    }
    if (input.size() > MAX_INPUT) input.resize(MAX_INPUT);
    return input;
}

void run(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> seeds;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (seeds.empty()) {
        std::fprintf(stderr, "no seeds in %s\n", argv[1]);
        return 2;
    }
    for (const auto& seed : seeds) run(seed);
    std::mt19937_64 random(20261214);
    for (int i = 0; i < MUTATIONS; ++i) run(mutate(seeds[i % seeds.size()], random));
    std::printf("%zu seeds and %d mutations passed\n", seeds.size(), MUTATIONS);
    return 0;
}
