#pragma once
// The open show as the page receives it, and the change from one version of it to the next, so
// that an edit of a long show travels as the scenes it touched, not as the whole show again.
#include <optional>

#include "platform/json.h"

namespace reelwright::studio {

// Media references as "/media/<hash>" URLs; the photo as a URL too, or left out.
Json showWithMediaUrls(const Json& show, bool withPhoto);

// The changes that turn before into after, in page form (media as URLs, no photo), applied in
// order: {"op": "add", "index": i, "scene": {...}}, {"op": "replace", "index": i, "scene": {...}},
// {"op": "remove", "index": i}, {"op": "move", "from": i, "to": j}, {"op": "set", "key": k,
// "value": v}, {"op": "unset", "key": k}. Nothing when after is not a later version of before (another
// show, or no scene list), which the page then receives whole.
std::optional<Json> showChanges(const Json& before, const Json& after);

}  // namespace reelwright::studio
