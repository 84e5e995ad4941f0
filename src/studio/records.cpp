/*
 * Reads and shapes show records held as JSON, with conversions written to match JavaScript's.
 * idText gives the String() text of any value and numberText gives a double's Number text, while
 * idNumber turns decimal text back into a number. The Sitcom, Scene and Entity views read members
 * leniently, treating a missing or mistyped member as absent. normaliseSceneIds uses idText and
 * idNumber together to give each scene a unique numeric id, drawing fresh ones from the clock and
 * random source, and newShowId draws base-36 show ids. It also builds the placeholder still and
 * maps app states to and from their names.
 */
#include "studio/records.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <set>

namespace reelwright::studio {

namespace {

// Null when the record is not an object or lacks the key, so callers can tell a missing member
// from a JSON null.
const Json* memberOf(const Json& record, std::string_view key) {
    if (!record.is_object()) return nullptr;
    auto found = record.find(key);
    return found == record.end() ? nullptr : &*found;
}

// JavaScript's Number::toString for finite values.
std::string numberText(double value) {
    // -0 also compares equal to zero, so it prints "0" as in JavaScript.
    if (value == 0) return "0";
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    std::string sign = value < 0 ? "-" : "";
    char buffer[64];
    // Scientific form without a precision gives the shortest digits that round-trip: 1234.5
    // becomes "1.2345e+03", so the digits are "12345" and the exponent is 3.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    std::string_view text(buffer, result.ptr - buffer);
    std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int exponent = std::stoi(std::string(text.substr(e + 1)));
    int k = static_cast<int>(digits.size());
    // n is where the decimal point falls relative to the digits: for 1234.5, k = 5 and n = 4.
    int n = exponent + 1;
    std::string out;
    // Whole numbers below 1e21 are padded with zeros, so 1e20 prints in full; 1e21 has n = 22 and
    // goes to the exponential branch.
    if (k <= n && n <= 21) {
        out = digits + std::string(n - k, '0');
    } else if (0 < n && n <= 21) {
        out = digits.substr(0, n) + "." + digits.substr(n);
    } else if (-6 < n && n <= 0) {
        out = "0." + std::string(-n, '0') + digits;
    } else {
        std::string mantissa = k == 1 ? digits : digits.substr(0, 1) + "." + digits.substr(1);
        // 1.5e-7 has k = 2 and n = -6, so the mantissa is "1.5" and the exponent is written "-7".
        out = mantissa + "e" + (n - 1 < 0 ? "-" : "+") + std::to_string(std::abs(n - 1));
    }
    return sign + out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// encodeURIComponent over UTF-8 bytes.
std::string encodeUriComponent(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Only these characters stay as they are; every other byte, including each byte of a
        // multibyte character, becomes %XX in upper case, so a space becomes %20.
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string makePlaceholderStill() {
    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 800 600\">\n"
        "    <rect width=\"800\" height=\"600\" fill=\"#020617\"/>\n"
        "    <rect x=\"20\" y=\"20\" width=\"760\" height=\"560\" fill=\"none\" stroke=\"#4f46e5\" stroke-width=\"8\"/>\n"
        "    <text x=\"400\" y=\"280\" text-anchor=\"middle\" font-family=\"monospace\" font-size=\"52\" "
        "font-weight=\"bold\" fill=\"#f8fafc\">SIGNAL LOST</text>\n"
        "    <text x=\"400\" y=\"340\" text-anchor=\"middle\" font-family=\"monospace\" font-size=\"20\" "
        "fill=\"#64748b\">FRAME RENDER FAILED \xE2\x80\x94 HIT RESHOOT</text>\n"
        "  </svg>";
    // isInertStill accepts this exact text as a still, so changing the markup or its encoding
    // changes which stored stills count as the placeholder.
    return "data:image/svg+xml;utf8," + encodeUriComponent(svg);
}

}  // namespace

const std::string PLACEHOLDER_STILL = makePlaceholderStill();

std::string idText(const Json* value) {
    // A missing member reads as "undefined", which normaliseSceneIds then treats as having no id.
    if (value == nullptr) return "undefined";
    return idText(*value);
}

std::string idText(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::string:
            return value.get<std::string>();
        case Json::value_t::boolean:
            return value.get<bool>() ? "true" : "false";
        case Json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case Json::value_t::number_float:
            return numberText(value.get<double>());
        case Json::value_t::array: {
            // String([1, 2]) joins the elements with commas.
            std::string out;
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (i > 0) out += ",";
                // Null elements add nothing between their commas, so [1, null, 2] gives "1,,2".
                if (!value[i].is_null()) out += idText(value[i]);
            }
            return out;
        }
        default:
            return "[object Object]";
    }
}

// Trims whitespace and accepts decimal text only, so " 17.0 " gives the integer 17, "1.5" gives
// 1.5, and "" or "0x10" gives nothing.
std::optional<Json> idNumber(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    // Decimal forms only: no hex, no Infinity, no NaN.
    if (text.find_first_not_of("0123456789+-.eE") != std::string_view::npos) return std::nullopt;
    std::string_view body = text;
    // from_chars takes no leading '+', so one sign is stripped here and applied after parsing; a
    // second sign, as in "+-1", is refused.
    if (body.front() == '+' || body.front() == '-') body.remove_prefix(1);
    if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
    double value = 0;
    auto result = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    // Leftover text, as in "1-2", or a value out of range, as in "1e999", gives nothing.
    if (result.ec != std::errc() || result.ptr != body.data() + body.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    if (text.front() == '-') value = -value;
    // Whole values below 9e18 in magnitude become integers, a bound that keeps the cast inside
    // int64_t; larger ones stay doubles.
    if (std::trunc(value) == value && std::fabs(value) < 9.0e18) return Json(static_cast<std::int64_t>(value));
    return Json(value);
}

// Gives an empty string both for a missing member and for a non-string one; optionalTextField
// tells these apart from a stored "".
std::string textField(const Json& record, std::string_view key) {
    const Json* member = memberOf(record, key);
    return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

std::optional<std::string> optionalTextField(const Json& record, std::string_view key) {
    const Json* member = memberOf(record, key);
    if (member == nullptr || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

std::string Entity::id() const { return idText(memberOf(value_, "id")); }

std::string Scene::idText() const { return studio::idText(memberOf(value_, "id")); }

std::string Sitcom::id() const { return idText(memberOf(value_, "id")); }

std::optional<double> Sitcom::timestamp() const {
    const Json* member = memberOf(value_, "timestamp");
    if (member == nullptr || !member->is_number()) return std::nullopt;
    return member->get<double>();
}

std::vector<Scene> Sitcom::scenes() const {
    std::vector<Scene> out;
    const Json* list = memberOf(value_, "scenes");
    if (list != nullptr && list->is_array()) {
        for (const auto& scene : *list) out.emplace_back(scene);
    }
    return out;
}

std::vector<Entity> Sitcom::entities() const {
    std::vector<Entity> out;
    const Json* list = memberOf(value_, "entities");
    if (list != nullptr && list->is_array()) {
        for (const auto& entity : *list) out.emplace_back(entity);
    }
    return out;
}

// Compares on idText, so a scene whose id is the number 17 matches the text "17"; the first match
// wins.
std::optional<Scene> Sitcom::findScene(std::string_view id) const {
    for (auto& scene : scenes()) {
        if (scene.idText() == id) return scene;
    }
    return std::nullopt;
}

void Sitcom::setScenes(const std::vector<Scene>& scenes) {
    Json list = Json::array();
    for (const auto& scene : scenes) list.push_back(scene.json());
    value_["scenes"] = std::move(list);
}

void Sitcom::setEntities(const std::vector<Entity>& entities) {
    Json list = Json::array();
    for (const auto& entity : entities) list.push_back(entity.json());
    value_["entities"] = std::move(list);
}

namespace {

constexpr std::pair<AppState, std::string_view> APP_STATE_NAMES[] = {
    {AppState::IDLE, "IDLE"},       {AppState::ANALYZING, "ANALYZING"},
    {AppState::GENERATING_IMAGES, "GENERATING_IMAGES"}, {AppState::VIEWING, "VIEWING"},
    {AppState::ADDING_SCENE, "ADDING_SCENE"}, {AppState::LIBRARY, "LIBRARY"},
    {AppState::SETTINGS, "SETTINGS"}, {AppState::RETRO_TV, "RETRO_TV"},
    {AppState::ERROR, "ERROR"},
};

}  // namespace

// An unknown value falls back to "IDLE", whereas parseAppState gives nothing for a name missing
// from the table.
std::string_view appStateName(AppState state) {
    for (const auto& [value, name] : APP_STATE_NAMES) {
        if (value == state) return name;
    }
    return "IDLE";
}

std::optional<AppState> parseAppState(std::string_view name) {
    for (const auto& [value, text] : APP_STATE_NAMES) {
        if (text == name) return value;
    }
    return std::nullopt;
}

std::string newShowId(platform::Random& random) {
    // ONE is 2^53, the denominator of uniform(). The fraction is kept as an integer numerator
    // below it, so each base-36 digit comes out exactly.
    constexpr std::uint64_t ONE = std::uint64_t{1} << 53;
    for (;;) {
        // uniform() is k / 2^53; base-36 digits of that fraction, as Number::toString(36) writes them.
        auto fraction = static_cast<std::uint64_t>(random.uniform() * static_cast<double>(ONE));
        std::string id;
        // Each step multiplies by 36 and takes what overflows bit 53 as the next digit, keeping at
        // most 9. A fraction of 0.5 gives 18, which is "i", and then stops because the remainder
        // is zero.
        while (fraction != 0 && id.size() < 9) {
            fraction *= 36;
            id.push_back("0123456789abcdefghijklmnopqrstuvwxyz"[fraction >> 53]);
            fraction &= ONE - 1;
        }
        // A draw of zero yields no digits, so the loop draws again rather than return an empty id.
        if (!id.empty()) return id;
    }
}

// Keeps only object scenes, in order. An id whose text reads as a number keeps that number; an
// array id [5] reads as "5" and becomes 5. A missing, non-numeric or repeated id is replaced by
// the time in milliseconds plus the scene's position plus a random offset below 1000, drawn again
// until unused.
Json normaliseSceneIds(Json show, platform::Clock& clock, platform::Random& random) {
    if (!show.is_object()) return show;
    Json scenes = Json::array();
    std::set<std::string> seen;
    auto given = show.find("scenes");
    if (given != show.end() && given->is_array()) {
        std::int64_t index = 0;
        for (auto& scene : *given) {
            // A scene that is not an object cannot carry an id; nothing can show it either.
            if (!scene.is_object()) continue;
            std::string text = idText(memberOf(scene, "id"));
            std::optional<Json> number;
            if (text != "undefined" && text != "null") number = idNumber(text);
            // Uniqueness on the number's own text, so "17", 17 and 17.0 are one id.
            if (number && seen.count(idText(*number)) != 0) number.reset();
            while (!number) {
                std::int64_t fresh = clock.nowMs() + index + random.below(1000);
                if (seen.count(std::to_string(fresh)) == 0) number = Json(fresh);
            }
            seen.insert(idText(*number));
            // Moved, not copied: a scene may hold megabytes of media.
            scene["id"] = *number;
            scenes.push_back(std::move(scene));
            ++index;
        }
    }
    // The scenes were moved out of the given array, so the rebuilt array must replace it, or the
    // show would keep moved-from values.
    show["scenes"] = std::move(scenes);
    return show;
}

bool isValidArchiveShow(const Json& value) {
    if (!value.is_object()) return false;
    const Json* id = memberOf(value, "id");
    if (id == nullptr) return false;
    // Truthiness as JavaScript judges it: a non-empty string or a non-zero number, so 0, "" and
    // true are all refused.
    bool idTruthy = (id->is_string() && !id->get_ref<const std::string&>().empty()) ||
                    (id->is_number() && id->get<double>() != 0.0);
    if (!idTruthy) return false;
    const Json* title = memberOf(value, "showTitle");
    if (title == nullptr || !title->is_string() || title->get_ref<const std::string&>().empty()) return false;
    const Json* scenes = memberOf(value, "scenes");
    return scenes != nullptr && scenes->is_array();
}

bool hasShowId(const Json& show, const Json& id) {
    if (!show.is_object()) return false;
    auto own = show.find("id");
    if (own == show.end()) return false;
    // Numbers compare by value across integer and float forms, so 5 matches 5.0, while 5 never
    // matches "5".
    if (own->is_number() && id.is_number()) return own->get<double>() == id.get<double>();
    return *own == id;
}

// A null pointer matches no id.
bool hasShowId(const std::shared_ptr<const Json>& show, const Json& id) { return show && hasShowId(*show, id); }

}  // namespace reelwright::studio
