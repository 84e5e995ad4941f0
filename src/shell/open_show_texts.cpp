/*
 * Keeps, for the newest show version seen, the texts the event stream sends, and copies them onto
 * events of that same version.
 */
#include "shell/open_show_texts.h"

#include "studio/show_changes.h"

namespace reelwright::shell {

namespace {

// Compact output; invalid UTF-8 is replaced instead of making dump throw.
std::string jsonText(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

void OpenShowTexts::note(const studio::Snapshot& snapshot) {
    const auto version = static_cast<std::int64_t>(snapshot.showVersion);
    // Older or repeated versions are ignored, so snapshots may arrive out of order.
    if (version <= version_) return;
    std::shared_ptr<const Json> show = snapshot.currentShow;
    // The lambda keeps its own reference to the show, so the whole text can be made after show_
    // moves on.
    whole_ = std::make_shared<LazyText>([show, version] {
        return jsonText(Json{{"version", version}, {"show", show ? studio::showWithMediaUrls(*show, false) : Json()}});
    });
    changes_.reset();
    changesFrom_ = -1;
    // A diff exists only between two present shows: noting version 3 then 5 gives changes from 3,
    // while the first snapshot or a missing show leaves none.
    if (show_ && show) {
        if (auto changes = studio::showChanges(*show_, *show)) {
            changes_ = std::make_shared<const std::string>(
                jsonText(Json{{"version", version}, {"from", version_}, {"changes", std::move(*changes)}}));
            changesFrom_ = version_;
        }
    }
    show_ = std::move(show);
    version_ = version;
}

void OpenShowTexts::attach(StudioEvent& event) const {
    // An event for any other version keeps whatever texts it already had.
    if (event.showVersion != version_) return;
    event.show = whole_;
    event.showChanges = changes_;
    event.changesFrom = changesFrom_;
}

}  // namespace reelwright::shell
