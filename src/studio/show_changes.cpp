/*
 * Prepares the open show for the page and computes an ordered edit list from one version of it to
 * the next. mediaUrl rewrites any text that referencedHash recognises into a /media/ URL;
 * pageScene and showWithMediaUrls apply it to a scene's members or to a show's media fields.
 * showChanges needs both versions to have a scene list and the same id. It emits set and unset ops
 * for top-level keys other than scenes and the photo, then sceneChanges appends scene ops for the
 * run left after trimming a shared head and tail.
 */
#include "studio/show_changes.h"

#include <string_view>

#include "studio/library_store.h"
#include "studio/media_fields.h"

namespace reelwright::studio {

namespace {

constexpr std::string_view SCENES = "scenes";
constexpr std::string_view PHOTO = "originalImage";

// Non-text values, and texts that are not references, pass through unchanged.
Json mediaUrl(const Json& value) {
    if (!value.is_string()) return value;
    if (auto hash = referencedHash(value.get_ref<const std::string&>())) return "/media/" + *hash;
    return value;
}

Json pageScene(const Json& scene) {
    if (!scene.is_object()) return scene;
    Json out = scene;
    // Every member of the scene goes through mediaUrl, not only the media ones; texts that are not
    // references stay as they are.
    for (auto& [key, value] : out.items()) value = mediaUrl(value);
    return out;
}

const Json* sceneList(const Json& show) {
    if (!show.is_object()) return nullptr;
    auto it = show.find(SCENES);
    return it != show.end() && it->is_array() ? &*it : nullptr;
}

// The scenes' changes: the run between the common head and tail is one addition, removal,
// move or set of replacements when it is one; anything else is removed and added again.
void sceneChanges(const Json& before, const Json& after, Json& out) {
    // head counts the leading equal scenes. tail counts the trailing equal ones but is capped at
    // what head left on each side, so the two never overlap. Before [A,B,C] and after [A,C] give
    // head 1 and tail 1, leaving an old run of one (B) and a new run of none.
    const std::size_t nb = before.size(), na = after.size();
    std::size_t head = 0;
    while (head < nb && head < na && before[head] == after[head]) ++head;
    std::size_t tail = 0;
    while (tail < nb - head && tail < na - head && before[nb - 1 - tail] == after[na - 1 - tail]) ++tail;
    const std::size_t oldRun = nb - head - tail, newRun = na - head - tail;
    const auto add = [&](std::size_t index, const Json& scene) {
        out.push_back(Json{{"op", "add"}, {"index", index}, {"scene", pageScene(scene)}});
    };
    const auto same = [&](std::size_t b, std::size_t a, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            if (before[b + i] != after[a + i]) return false;
        return true;
    };
    // Two equal-length runs of two or more may be one scene moved from the run's end to its front,
    // or the reverse. Before [A,B,C,D] and after [A,D,B,C] give head 1, tail 0 and run 3.
    // before[3] equals after[1], and B,C match after[2..3], so one move from 3 to 1 results. A run
    // of one falls through to replacement.
    if (oldRun == newRun && oldRun >= 2) {
        const std::size_t last = head + oldRun - 1;
        if (before[last] == after[head] && same(head, head + 1, oldRun - 1)) {
            out.push_back(Json{{"op", "move"}, {"from", last}, {"to", head}});
            return;
        }
        if (before[head] == after[last] && same(head + 1, head, oldRun - 1)) {
            out.push_back(Json{{"op", "move"}, {"from", head}, {"to", last}});
            return;
        }
    }
    // Equal lengths that are not a single move become replacements for only the positions that
    // differ.
    if (oldRun == newRun) {
        for (std::size_t i = head; i < head + oldRun; ++i) {
            if (before[i] != after[i]) out.push_back(Json{{"op", "replace"}, {"index", i}, {"scene", pageScene(after[i])}});
        }
        return;
    }
    // Lengths differ. Every remove targets head because the list closes up after each removal, so
    // oldRun removes drop the whole old run; the adds then fill head, head+1 and onward in order.
    for (std::size_t i = 0; i < oldRun; ++i) out.push_back(Json{{"op", "remove"}, {"index", head}});
    for (std::size_t i = 0; i < newRun; ++i) add(head + i, after[head + i]);
}

}  // namespace

Json showWithMediaUrls(const Json& show, bool withPhoto) {
    if (!show.is_object()) return show;
    Json out = show;
    // The photo is erased before the media walk, so with withPhoto false it is neither sent nor
    // converted.
    if (!withPhoto) out.erase(PHOTO);
    forEachMediaField(out, [](Json& value, MediaField) { value = mediaUrl(value); });
    return out;
}

std::optional<Json> showChanges(const Json& before, const Json& after) {
    const Json* oldScenes = sceneList(before);
    const Json* newScenes = sceneList(after);
    if (!oldScenes || !newScenes) return std::nullopt;
    auto oldId = before.find("id"), newId = after.find("id");
    if (oldId == before.end() || newId == after.end() || *oldId != *newId) return std::nullopt;
    Json out = Json::array();
    // Walks after's keys. A key that is new, or whose value differs, becomes a set carrying the
    // value as it stands, without mediaUrl.
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (it.key() == SCENES || it.key() == PHOTO) continue;
        auto old = before.find(it.key());
        if (old == before.end() || *old != *it) out.push_back(Json{{"op", "set"}, {"key", it.key()}, {"value", *it}});
    }
    // Keys found only in before become unset. The photo is never set or unset, matching the page
    // form, which has no photo.
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (it.key() == SCENES || it.key() == PHOTO) continue;
        if (!after.contains(it.key())) out.push_back(Json{{"op", "unset"}, {"key", it.key()}});
    }
    // Scene ops come after all key ops, and the page applies them in sequence to its current list.
    sceneChanges(*oldScenes, *newScenes, out);
    return out;
}

}  // namespace reelwright::studio
