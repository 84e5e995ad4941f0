#pragma once
// A reader for JSON texts of hundreds of megabytes, such as library archives: it reads its source
// in blocks and passes over long strings (base64 media) a word at a time, where the JSON library
// steps through every character. It accepts exactly the texts the library's parser accepts (a
// byte order mark at the start, strict UTF-8, the same numbers) and reports the same values, in
// the order that parser reports them. Nesting is unbounded here; readers limit it themselves.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace reelwright::studio {

// Fills `into` with up to `size` bytes of the text; 0 at its end.
using JsonSource = std::function<std::size_t(char* into, std::size_t size)>;

// What the scan finds, as it finds it. A handler stops the scan by throwing.
class JsonEvents {
public:
    virtual ~JsonEvents() = default;
    virtual void null() = 0;
    virtual void boolean(bool value) = 0;
    virtual void integer(std::int64_t value) = 0;     // a whole number with a minus sign
    virtual void unsignedInteger(std::uint64_t value) = 0;
    virtual void floating(double value) = 0;          // a fraction, an exponent, or a whole number too large
    virtual void string(std::string& value) = 0;      // empty when the scan keeps no text; may be moved from
    virtual void key(std::string& name) = 0;
    virtual void startObject() = 0;
    virtual void endObject() = 0;
    virtual void startArray() = 0;
    virtual void endArray() = 0;
};

// The text is not JSON; `offset` is where the scan stopped.
class JsonSyntaxError : public std::runtime_error {
public:
    JsonSyntaxError(const std::string& message, std::uint64_t offset);
    std::uint64_t offset;
};

struct JsonScanOptions {
    bool keepText = true;            // false: strings and keys are checked but not handed over
    std::size_t blockSize = 1 << 20;
};

class JsonScanner {
public:
    explicit JsonScanner(JsonSource source, JsonScanOptions options = {});
    ~JsonScanner();

    // Reads one JSON value and the end of the text. Throws JsonSyntaxError at the first fault,
    // after the events of everything before it.
    void scan(JsonEvents& events);
    // Bytes of the source the scan has passed.
    std::uint64_t offset() const;

private:
    struct Reader;
    std::unique_ptr<Reader> reader_;
};

}  // namespace reelwright::studio
