#pragma once
// The show records: ordered JSON values behind small typed accessors, so keys that came from a
// model reply or an archive stay, in their order. Records are copied and replaced, not shared.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/json.h"
#include "platform/random.h"

namespace reelwright::studio {

// A JSON value as JavaScript's String() writes it: 17 and 17.0 give "17", "17" gives "17",
// a missing value "undefined", null "null".
std::string idText(const Json* value);
std::string idText(const Json& value);
// A JSON number for an id text: whole numbers without a fraction. Nothing when the text is not a
// finite decimal number.
std::optional<Json> idNumber(std::string_view text);

// Text of a member, "" when missing or not text.
std::string textField(const Json& record, std::string_view key);
std::optional<std::string> optionalTextField(const Json& record, std::string_view key);

class Entity {
public:
    Entity() : value_(Json::object()) {}
    explicit Entity(Json value) : value_(std::move(value)) {}

    std::string id() const;
    std::string name() const { return textField(value_, "name"); }
    std::string type() const { return textField(value_, "type"); }
    std::string description() const { return textField(value_, "description"); }

    const Json& json() const { return value_; }
    Json& json() { return value_; }

private:
    Json value_;
};

inline constexpr const char* ENTITY_TYPES[] = {"CHARACTER", "OBJECT", "LOCATION", "THEME", "PLOT_POINT", "PUNCHLINE"};

class Scene {
public:
    Scene() : value_(Json::object()) {}
    explicit Scene(Json value) : value_(std::move(value)) {}

    std::string idText() const;
    std::string title() const { return textField(value_, "title"); }
    std::string description() const { return textField(value_, "description"); }
    std::string visualPrompt() const { return textField(value_, "visualPrompt"); }
    std::string imageUrl() const { return textField(value_, "imageUrl"); }
    std::optional<std::string> videoUrl() const { return optionalTextField(value_, "videoUrl"); }
    std::optional<std::string> videoStatus() const { return optionalTextField(value_, "videoStatus"); }
    std::optional<std::string> videoError() const { return optionalTextField(value_, "videoError"); }

    void setImageUrl(const std::string& url) { value_["imageUrl"] = url; }
    void setVideoUrl(const std::string& url) { value_["videoUrl"] = url; }
    void setVideoStatus(const std::string& status) { value_["videoStatus"] = status; }
    void setVideoError(const std::string& message) { value_["videoError"] = message; }
    void removeVideoError() { value_.erase("videoError"); }

    const Json& json() const { return value_; }
    Json& json() { return value_; }

private:
    Json value_;
};

class Sitcom {
public:
    Sitcom() : value_(Json::object()) {}
    explicit Sitcom(Json value) : value_(std::move(value)) {}

    std::string id() const;
    std::string showTitle() const { return textField(value_, "showTitle"); }
    std::string tagline() const { return textField(value_, "tagline"); }
    std::string setting() const { return textField(value_, "setting"); }
    std::string originalImage() const { return textField(value_, "originalImage"); }
    // Milliseconds since the epoch; nothing when absent or not a number.
    std::optional<double> timestamp() const;
    std::vector<Scene> scenes() const;
    std::vector<Entity> entities() const;
    std::optional<Scene> findScene(std::string_view id) const;

    void setScenes(const std::vector<Scene>& scenes);
    void setEntities(const std::vector<Entity>& entities);

    const Json& json() const { return value_; }
    Json& json() { return value_; }

private:
    Json value_;
};

enum class AppState { IDLE, ANALYZING, GENERATING_IMAGES, VIEWING, ADDING_SCENE, LIBRARY, SETTINGS, RETRO_TV, ERROR };

std::string_view appStateName(AppState state);
std::optional<AppState> parseAppState(std::string_view name);

// 9 base-36 characters from the fraction of a uniform number (fewer in rare cases, never none).
std::string newShowId(platform::Random& random);

extern const std::string PLACEHOLDER_STILL;

// A copy of the show whose scenes all carry unique number ids; the show passed in is untouched.
Json normaliseSceneIds(Json show, platform::Clock& clock, platform::Random& random);

// Whether show is an object whose id is the id given. Show ids are compared as values (the
// library is keyed so): 5 and 5.0 are one id, 5 and "5" are two.
bool hasShowId(const Json& show, const Json& id);
bool hasShowId(const std::shared_ptr<const Json>& show, const Json& id);  // false for none

// An object with a truthy id, a non-empty text showTitle and a scenes list.
bool isValidArchiveShow(const Json& value);

}  // namespace reelwright::studio
