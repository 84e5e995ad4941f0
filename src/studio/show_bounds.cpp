#include "studio/show_bounds.h"

#include <string_view>
#include <utility>
#include <vector>

#include "studio/json_stream.h"

namespace reelwright::studio {
namespace {

bool isNameKey(std::string_view key) {
    return key == "showTitle" || key == "tagline" || key == "title" || key == "name";
}

bool isMediaKey(std::string_view key) { return key == "originalImage" || key == "imageUrl" || key == "videoUrl"; }

// Cuts text to at most `bound` bytes without splitting a UTF-8 sequence.
bool cutText(std::string& text, std::size_t bound) {
    if (text.size() <= bound) return false;
    std::size_t end = bound;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return true;
}

}  // namespace

bool fitsInShow(const Json& value, int levels) {
    const int room = MAX_SHOW_DEPTH - levels;
    return room >= 0 && jsonDepth(value, room) <= room;
}

bool cutLongTexts(Json& value) {
    bool cut = false;
    // Iterative: the value may come straight from an archive.
    std::vector<std::pair<Json*, std::string_view>> pending{{&value, {}}};
    while (!pending.empty()) {
        auto [node, key] = pending.back();
        pending.pop_back();
        if (node->is_string()) {
            if (isMediaKey(key)) continue;
            cut |= cutText(node->get_ref<std::string&>(), isNameKey(key) ? MAX_NAME_BYTES : MAX_TEXT_BYTES);
        } else if (node->is_object()) {
            for (auto& [name, child] : node->items()) pending.emplace_back(&child, name);
        } else if (node->is_array()) {
            // A list's items are texts of the same kind as the list ("names": [...]).
            for (auto& child : *node) pending.emplace_back(&child, key);
        }
    }
    return cut;
}

}  // namespace reelwright::studio
