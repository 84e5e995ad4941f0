/*
 * Writes JSON to a stream while walking the value, so the whole text is never built as one string.
 * writeJson keeps its own stack of open arrays and objects. writeScalar sends strings through an
 * optional media expander, which may write a stored medium in their place, or else through
 * writeJsonString; everything else goes through the library. writeJsonString escapes text into a
 * buffer of about 64 KiB, checking each UTF-8 sequence with utf8Length. jsonDepth measures nesting
 * with a stack in the same way.
 */
#include "studio/json_stream.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace reelwright::studio {
namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when the bytes there are not one.
std::size_t utf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    std::size_t length;
    std::uint32_t codePoint;
    if (lead < 0x80) return 1;
    // Leads 0x80–0xC1 and 0xF5–0xFF fall to the last branch: stray continuation bytes, two-byte
    // forms that could only be overlong, and leads past U+10FFFF. Worked example: E2 80 A8 has
    // lead 0xE2, so length is 3 and codePoint starts at 0x2; the continuations add 0x00 and then
    // 0x28, giving U+2028 and a return of 3.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid, so the loop below never reads
    // past the view.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    if ((length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000) || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// A newline followed by depth times indent spaces; for example, indent 2 at depth 3 writes six
// spaces.
void writeIndent(std::ostream& out, int indent, std::size_t depth) {
    out.put('\n');
    for (std::size_t k = 0; k < depth * static_cast<std::size_t>(indent); ++k) out.put(' ');
}

void writeScalar(std::ostream& out, const Json& value, const JsonStreamOptions& options) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // The expander is tried only when it is set and non-empty. When it returns false it has
        // written nothing, and the text goes out as an ordinary string.
        if (options.media && *options.media && (*options.media)(text, out, options.scriptSafe)) return;
        writeJsonString(out, text, options.scriptSafe);
        return;
    }
    // Numbers, booleans and null: the library writes them as a browser does (null for non-finite).
    out << value.dump();
}

}  // namespace

void writeJsonString(std::ostream& out, std::string_view text, bool scriptSafe) {
    static const char* hex = "0123456789abcdef";
    std::string chunk;
    // The buffer is flushed whenever it comes within 16 bytes of 64 KiB, before the next addition
    // of at most six bytes, so memory stays near that size for a text of any length.
    chunk.reserve(std::min<std::size_t>(text.size() + 2, 1 << 16));
    chunk.push_back('"');
    const auto flush = [&] {
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        chunk.clear();
    };
    std::size_t i = 0;
    while (i < text.size()) {
        if (chunk.size() >= (1 << 16) - 16) flush();
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t length = utf8Length(text, i);
            // Each invalid byte becomes one U+FFFD and the scan resumes at the very next byte; for
            // example, C3 28 becomes U+FFFD followed by "(".
            if (length == 0) {
                chunk += "\xEF\xBF\xBD";
                ++i;
                continue;
            }
            std::string_view sequence = text.substr(i, length);
            // U+2028 and U+2029 are valid in JSON but end lines in script text, so only
            // script-safe mode escapes them. Every other valid sequence is copied byte for byte.
            if (scriptSafe && sequence == "\xE2\x80\xA8") {
                chunk += "\\u2028";
            } else if (scriptSafe && sequence == "\xE2\x80\xA9") {
                chunk += "\\u2029";
            } else {
                chunk += sequence;
            }
            i += length;
            continue;
        }
        switch (c) {
            case '"': chunk += "\\\""; break;
            case '\\': chunk += "\\\\"; break;
            case '\b': chunk += "\\b"; break;
            case '\f': chunk += "\\f"; break;
            case '\n': chunk += "\\n"; break;
            case '\r': chunk += "\\r"; break;
            case '\t': chunk += "\\t"; break;
            default:
                if (c < 0x20 || (scriptSafe && c == '<')) {
                    chunk += "\\u00";
                    chunk.push_back(hex[c >> 4]);
                    chunk.push_back(hex[c & 0xF]);
                } else {
                    chunk.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    chunk.push_back('"');
    flush();
}

// Iterative, so a deeply nested value cannot exhaust the stack.
void writeJson(std::ostream& out, const Json& value, const JsonStreamOptions& options) {
    // One open array or object: next is the child to write, and first says whether a comma is
    // still not due.
    struct Frame {
        const Json* node;
        Json::const_iterator next;
        bool first = true;
    };
    // Past PRETTY_DEPTH_LIMIT levels values are written compact, so the indentation cannot grow
    // with depth times size.
    const auto prettyAt = [&](std::size_t depth) {
        // Depth is the stack size at the children's level plus baseDepth. With baseDepth 0, the
        // children of the sixteenth nested level are still indented and those of the seventeenth
        // are written compact.
        return options.indent >= 0 && depth + static_cast<std::size_t>(options.baseDepth) <= PRETTY_DEPTH_LIMIT;
    };
    std::vector<Frame> stack;
    const auto open = [&](const Json& node) {
        if (!node.is_structured()) {
            writeScalar(out, node, options);
            return;
        }
        // Empty containers are written whole and never pushed, so every frame on the stack has at
        // least one child.
        if (node.empty()) {
            out << (node.is_object() ? "{}" : "[]");
            return;
        }
        out.put(node.is_object() ? '{' : '[');
        stack.push_back(Frame{&node, node.cbegin()});
    };
    open(value);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        // The close takes its pretty choice from the level being closed and its indentation from
        // the parent. With indent 2, {"a":1} writes "{", then a newline and two spaces before "a":
        // 1, then a newline and "}".
        if (frame.next == frame.node->cend()) {
            bool object = frame.node->is_object();
            const bool pretty = prettyAt(stack.size());
            stack.pop_back();
            if (pretty) writeIndent(out, options.indent, stack.size() + options.baseDepth);
            out.put(object ? '}' : ']');
            continue;
        }
        if (!frame.first) out.put(',');
        frame.first = false;
        const bool pretty = prettyAt(stack.size());
        if (pretty) writeIndent(out, options.indent, stack.size() + options.baseDepth);
        // next is advanced before open(), because open may push onto the stack and reallocate it,
        // which leaves frame dangling.
        auto it = frame.next++;
        if (frame.node->is_object()) {
            writeJsonString(out, it.key(), options.scriptSafe);
            out << (pretty ? ": " : ":");
        }
        open(*it);  // may grow the stack; frame is not used after this
    }
}

// Each array or object counts as one level, even when empty. The walk returns as soon as deepest
// passes limit, so any result above limit is limit + 1. For example, [[1],{}] gives 2, and with
// limit 1 the walk stops there.
int jsonDepth(const Json& value, int limit) {
    int deepest = 0;
    std::vector<std::pair<const Json*, int>> pending{{&value, 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) continue;
        int inner = depth + 1;
        if (inner > deepest) deepest = inner;
        if (deepest > limit) return deepest;
        for (const auto& child : *node) {
            if (child.is_structured()) pending.emplace_back(&child, inner);
        }
    }
    return deepest;
}

}  // namespace reelwright::studio
