#include "studio/json_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "platform/json.h"

namespace reelwright::studio {
namespace {

// Both readers' events written the same way, so the two logs compare as text.
std::string floatText(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return "f" + std::to_string(bits);
}

struct ScanLog : JsonEvents {
    void null() override { log += "n "; }
    void boolean(bool value) override { log += value ? "t " : "F "; }
    void integer(std::int64_t value) override { log += "i" + std::to_string(value) + " "; }
    void unsignedInteger(std::uint64_t value) override { log += "u" + std::to_string(value) + " "; }
    void floating(double value) override { log += floatText(value) + " "; }
    void string(std::string& value) override { log += "s" + std::to_string(value.size()) + ":" + value + " "; }
    void key(std::string& name) override { log += "k" + std::to_string(name.size()) + ":" + name + " "; }
    void startObject() override { log += "{ "; }
    void endObject() override { log += "} "; }
    void startArray() override { log += "[ "; }
    void endArray() override { log += "] "; }
    std::string log;
};

struct LibraryLog {
    bool null() { return add("n "); }
    bool boolean(bool value) { return add(value ? "t " : "F "); }
    bool number_integer(Json::number_integer_t value) { return add("i" + std::to_string(value) + " "); }
    bool number_unsigned(Json::number_unsigned_t value) { return add("u" + std::to_string(value) + " "); }
    bool number_float(Json::number_float_t value, const std::string&) { return add(floatText(value) + " "); }
    bool string(std::string& value) { return add("s" + std::to_string(value.size()) + ":" + value + " "); }
    bool binary(Json::binary_t&) { return add("b "); }
    bool key(std::string& name) { return add("k" + std::to_string(name.size()) + ":" + name + " "); }
    bool start_object(std::size_t) { return add("{ "); }
    bool end_object() { return add("} "); }
    bool start_array(std::size_t) { return add("[ "); }
    bool end_array() { return add("] "); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
    bool add(const std::string& event) {
        log += event;
        return true;
    }
    std::string log;
};

struct Result {
    bool accepted;
    std::string log;  // the events of an accepted text
};

Result library(const std::string& text) {
    LibraryLog log;
    const bool accepted = Json::sax_parse(text, &log);
    return {accepted, accepted ? log.log : ""};
}

JsonSource sourceOf(const std::string& text) {
    return [&text, at = std::size_t{0}](char* into, std::size_t size) mutable {
        const std::size_t count = std::min(size, text.size() - at);
        std::memcpy(into, text.data() + at, count);
        at += count;
        return count;
    };
}

Result scanned(const std::string& text, JsonScanOptions options) {
    JsonScanner scanner(sourceOf(text), options);
    ScanLog log;
    try {
        scanner.scan(log);
    } catch (const JsonSyntaxError& error) {
        EXPECT_LE(error.offset, text.size());
        return {false, ""};
    }
    EXPECT_LE(scanner.offset(), text.size());
    return {true, log.log};
}

// Every block size, so every token is also read cut at every place; and without keeping text,
// as the import's first pass reads.
void expectSameAsLibrary(const std::string& text, const std::string& name) {
    const Result wanted = library(text);
    for (std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{64},
                              std::size_t{1} << 20}) {
        const Result got = scanned(text, {.keepText = true, .blockSize = block});
        ASSERT_EQ(got.accepted, wanted.accepted) << name << " (blocks of " << block << ")";
        ASSERT_EQ(got.log, wanted.log) << name << " (blocks of " << block << ")";
        EXPECT_EQ(scanned(text, {.keepText = false, .blockSize = block}).accepted, wanted.accepted)
            << name << " without text (blocks of " << block << ")";
    }
}

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(JsonScan, AcceptsAndReadsExactlyAsTheLibraryParser) {
    const std::string longBase64 = "\"data:image/png;base64," + repeated("iVBORw0KGgoAAAANSUhEUg+/", 5000) + "==\"";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"white space only", " \t\r\n"},
        {"literals", "[true, false, null]"},
        {"literal cut short", "[tru]"},
        {"literal run on", "nulll"},
        {"capital literal", "True"},
        {"nested", R"({"a": {"b": [1, {"c": []}, {}]}, "d": "e"})"},
        {"repeated key", R"({"z": 1, "a": 2, "z": 3})"},
        {"empty key", R"({"": ""})"},
        {"a long base64 medium", "{\"imageUrl\": " + longBase64 + "}"},
        {"long text with escapes and letters",
         "\"" + repeated("caf\xC3\xA9 \\\"quoted\\\" \\\\ \\n\\t \xE2\x82\xAC \xF0\x9F\x98\x80 ", 300) + "\""},
        // Structure
        {"trailing comma in a list", "[1,]"},
        {"trailing comma in an object", R"({"a": 1,})"},
        {"leading comma", "[,1]"},
        {"lone comma in an object", "{,}"},
        {"missing colon", R"({"a" 1})"},
        {"missing value", R"({"a":})"},
        {"number key", "{1: 2}"},
        {"missing comma between members", R"({"a": 1 "b": 2})"},
        {"missing comma between elements", "[1 2]"},
        {"unbalanced close", "[1]]"},
        {"close of the other kind", "[1}"},
        {"lone close", "]"},
        {"unclosed", "[1, [2"},
        {"two values", "{} {}"},
        {"value after a number", "[1true]"},
        {"single quotes", "['a']"},
        // White space
        {"every kind of white space", " \t\r\n[ \t\r\n1 \t\r\n, \t\r\n2 \t\r\n] \t\r\n"},
        {"form feed is not white space", "\f1"},
        {"vertical tab is not white space", "1\v"},
        {"no-break space is not white space", "\xC2\xA0" "1"},
        // Byte order marks
        {"byte order mark", "\xEF\xBB\xBF[1]"},
        {"byte order mark alone", "\xEF\xBB\xBF"},
        {"byte order mark cut short", "\xEF\xBB[1]"},
        {"first byte of a mark", "\xEF[1]"},
        {"two byte order marks", "\xEF\xBB\xBF\xEF\xBB\xBF[1]"},
        {"byte order mark after space", " \xEF\xBB\xBF[1]"},
        {"byte order mark inside", "[\xEF\xBB\xBF]"},
        {"byte order mark in a string", "\"\xEF\xBB\xBF\""},
        // Trailing text
        {"trailing word", "[1] x"},
        {"trailing zero byte", std::string("[1]\0", 4)},
        {"text after a trailing zero byte", std::string("[1] \0 x]", 7)},
        {"zero byte where a value should be", std::string("[1,\0]", 5)},
        {"zero byte before a close", std::string("{\"a\":1\0}", 9)},
        {"zero byte alone", std::string("\0", 1)},
        {"zero byte after a number", std::string("12\0", 3)},
        {"trailing white space", "[1]\n\n"},
        // UTF-8 in strings
        {"two-byte letter", "\"\xC3\xA9\""},
        {"three-byte letter", "\"\xE2\x82\xAC\""},
        {"four-byte letter", "\"\xF0\x9F\x98\x80\""},
        {"highest code point", "\"\xF4\x8F\xBF\xBF\""},
        {"U+FFFF", "\"\xEF\xBF\xBF\""},
        {"lone continuation byte", "\"\x80\""},
        {"overlong slash", "\"\xC0\xAF\""},
        {"overlong C1", "\"\xC1\xBF\""},
        {"overlong three bytes", "\"\xE0\x80\xAF\""},
        {"overlong four bytes", "\"\xF0\x80\x80\xAF\""},
        {"encoded surrogate", "\"\xED\xA0\x80\""},
        {"past U+10FFFF", "\"\xF4\x90\x80\x80\""},
        {"F5 lead", "\"\xF5\x80\x80\x80\""},
        {"FF byte", "\"\xFF\""},
        {"sequence cut by the quote", "\"\xE2\x82\""},
        {"sequence cut by the end", "\"\xC3"},
        {"invalid UTF-8 outside a string", "[\xC3\xA9]"},
        {"invalid UTF-8 in a key", "{\"\xC0\x80\": 1}"},
        // Escapes
        {"every short escape", R"("\" \\ \/ \b \f \n \r \t")"},
        {"unknown escape", R"("\x")"},
        {"escaped apostrophe", R"("\'")"},
        {"capital U escape", R"("\U0041")"},
        {"escape at the end", "\"\\"},
        {"unicode escapes", R"("\u0041\u00e9\u20AC\uFFFF")"},
        {"escaped zero", R"("a\u0000b")"},
        {"short unicode escape", R"("\u12")"},
        {"unicode escape of letters", R"("\uGHIJ")"},
        {"surrogate pair", R"("\ud83d\ude00")"},
        {"surrogate pair in capitals", R"("\uD800\uDC00")"},
        {"highest surrogate pair", R"("\udbff\udfff")"},
        {"high surrogate alone", R"("\ud800")"},
        {"high surrogate then text", R"("\ud800x")"},
        {"high surrogate then a letter escape", R"("\ud800\u0041")"},
        {"high surrogate twice", R"("\ud800\ud800")"},
        {"high surrogate then one past the low ones", R"("\ud800\ue000")"},
        {"high surrogate then one before the low ones", R"("\udbff\udbff")"},
        {"high surrogate then a short escape", R"("\ud800\n")"},
        {"low surrogate alone", R"("\udc00")"},
        {"pair in the wrong order", R"("\udc00\ud800")"},
        // Numbers
        {"zero", "0"},
        {"minus zero", "-0"},
        {"minus zero fraction", "-0.0"},
        {"zero exponent", "0e0"},
        {"small numbers", "[1, -1, 12, -12, 0.5, -0.5]"},
        {"exponents", "[1e5, 1E5, 1e+5, 1e-5, 1.5e03, 2E-0]"},
        {"leading zero", "01"},
        {"negative leading zero", "-01"},
        {"point without digits", "1."},
        {"point first", ".5"},
        {"exponent without digits", "1e"},
        {"exponent sign without digits", "1e+"},
        {"minus alone", "-"},
        {"minus then space", "- 1"},
        {"plus sign", "+1"},
        {"largest unsigned", "18446744073709551615"},
        {"past the largest unsigned", "18446744073709551616"},
        {"largest signed", "9223372036854775807"},
        {"past the largest signed", "9223372036854775808"},
        {"smallest signed", "-9223372036854775808"},
        {"past the smallest signed", "-9223372036854775809"},
        {"thirty digits", "123456789012345678901234567890"},
        {"negative thirty digits", "-123456789012345678901234567890"},
        {"overflow", "1e400"},
        {"negative overflow", "-1e400"},
        {"overflow by digits", "1" + std::string(400, '0')},
        {"overflow as the largest double rounds up", "1.7976931348623159e308"},
        {"largest double", "1.7976931348623157e308"},
        {"underflow", "1e-400"},
        {"smallest subnormal", "4.9e-324"},
        {"smallest normal", "2.2250738585072014e-308"},
        {"a long fraction", "0." + std::string(300, '3')},
        {"one tenth", "0.1"},
        {"infinity word", "Infinity"},
        {"not a number word", "NaN"},
        {"hexadecimal", "0x10"},
        {"number then letter", "1x"},
    };
    for (const auto& [name, text] : cases) expectSameAsLibrary(text, name);
}

TEST(JsonScan, ControlBytesAreRefusedInsideStringsAndOutside) {
    for (int byte = 0; byte < 0x20; ++byte) {
        const std::string c(1, static_cast<char>(byte));
        expectSameAsLibrary("\"a" + c + "b\"", "byte " + std::to_string(byte) + " in a string");
        expectSameAsLibrary("[1," + c + "2]", "byte " + std::to_string(byte) + " between values");
    }
    expectSameAsLibrary("\"\x7F\"", "delete in a string");
}

TEST(JsonScan, DeepNestingIsReadWithoutRecursion) {
    const int depth = 200'000;
    expectSameAsLibrary(std::string(depth, '[') + std::string(depth, ']'), "deep lists");
    expectSameAsLibrary(std::string(depth, '[') + std::string(depth - 1, ']'), "deep lists left open");
    expectSameAsLibrary(repeated("{\"a\":", 50'000) + "1" + std::string(50'000, '}'), "deep objects");
}

// A small archive as the import reads it, cut after every byte: only the whole text is JSON.
TEST(JsonScan, AnArchiveCutAtAnyByteIsRefused) {
    const std::string archive =
        "\xEF\xBB\xBF[\n  {\n    \"id\": 1734200000000,\n    \"showTitle\": \"Caf\xC3\xA9 \\\"Noir\\\" \\ud83d\\ude00\",\n"
        "    \"timestamp\": -12.5e-3,\n    \"scenes\": [\n      {\"id\": 1, \"imageUrl\": \"data:image/png;base64,"
        "iVBORw0KGgo=\", \"ok\": true, \"no\": false, \"none\": null}\n    ]\n  },\n  7\n]";
    ASSERT_TRUE(library(archive).accepted);
    for (std::size_t length = 0; length <= archive.size(); ++length) {
        expectSameAsLibrary(archive.substr(0, length), "cut at " + std::to_string(length));
    }
}

// Bytes changed, added and taken away at random places in a valid text: whatever the result,
// both readers agree.
TEST(JsonScan, ChangedTextsGetTheSameVerdict) {
    const std::string base =
        "{\"a\": [1, -2, 3.5e2, \"x\\u00e9\\ud83d\\ude00\xE2\x82\xAC\", true, null], \"b\": {\"c\": \"\\n\"}}";
    const std::string alphabet = "{}[],:\"\\ -+.eE0123456789tfnu\x80\xC3\xA9\xED\xF0\x9F\xEF\xBB\xBF\x01";
    std::mt19937 random(25);
    for (int round = 0; round < 1000; ++round) {
        std::string text = base;
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = random() % (text.size() + 1);
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
                case 0:
                    if (at < text.size()) text[at] = c;
                    break;
                case 1: text.insert(at, 1, c); break;
                default:
                    if (at < text.size()) text.erase(at, 1);
            }
        }
        expectSameAsLibrary(text, "round " + std::to_string(round) + ": " + text);
        if (HasFatalFailure()) return;
    }
}

TEST(JsonScan, TheOffsetIsWhatTheScanHasPassed) {
    const std::string text = R"([{"id": 1}, {"id": 2}])";
    JsonScanner scanner(sourceOf(text), {.keepText = true, .blockSize = 4});
    struct AtEachClose : ScanLog {
        JsonScanner* scanner = nullptr;
        std::vector<std::uint64_t> offsets;
        void endObject() override { offsets.push_back(scanner->offset()); }
    } events;
    events.scanner = &scanner;
    scanner.scan(events);
    EXPECT_EQ(events.offsets, (std::vector<std::uint64_t>{text.find('}') + 1, text.rfind('}') + 1}));
}

}  // namespace
}  // namespace reelwright::studio
