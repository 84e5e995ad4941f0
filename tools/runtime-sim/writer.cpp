/*
 * Turns a studio prompt, and for image analysis the photo, into the JSON reply a model would give,
 * without calling one. writeReply hashes the prompt and photo bytes into one seed and uses
 * detectPromptKind to pick one of five writers. Each writer builds an Rng from that seed and makes
 * all its choices from it. The writers pull what they need from the prompt text: a quoted title,
 * "Setting:" lines, bulleted entity lines and a JSON entity array. When a piece is absent they
 * fall back to defaults. writeAnalyze alone reads pixels, through readPhoto, and builds the show
 * bible whose names, looks and visual prompts the later prompts quote back. writeBrief and
 * captionFor are small text helpers that share withoutStyle.
 */
#include "writer.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "photo.h"

namespace reelwright::sim {

namespace {

using Strings = std::vector<std::string>;

// Replaces every "{key}" with its value.
std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    // Keys are applied in list order, so a value that itself holds a later "{key}" is filled too.
    // For example "Hello, {First}!" with First=Dana becomes "Hello, Dana!".
    for (const auto& [key, value] : values) {
        std::string mark = "{" + key + "}";
        // The next search starts just past the inserted value, so a value that contains its own
        // mark is not expanded again and the loop ends.
        for (auto pos = text.find(mark); pos != std::string::npos; pos = text.find(mark, pos + value.size()))
            text.replace(pos, mark.size(), value);
    }
    return text;
}

// Capitalises only an ASCII lowercase letter at the start or after a space or hyphen, leaving
// other letters as they are: "lava lamp" becomes "Lava Lamp" and "off-white" becomes "Off-White".
std::string titleCase(const std::string& text) {
    std::string out = text;
    bool start = true;
    for (auto& c : out) {
        if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // The flag is set from the character just written, so only the letter after a separator is
        // raised.
        start = c == ' ' || c == '-';
    }
    return out;
}

// Runs of anything but a-z and 0-9 collapse to one underscore, with none at either end. "Coffee
// Table" gives "coffee_table", and text with no letters or digits gives "item", so an id never
// ends in a bare prefix.
std::string slug(const std::string& text) {
    std::string out;
    for (char c : toLower(text)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
        else if (!out.empty() && out.back() != '_') out += '_';
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out.empty() ? "item" : out;
}

std::string firstWord(const std::string& text) {
    // With no space the whole text is the first word, so "Dana" stays "Dana".
    auto space = text.find(' ');
    return space == std::string::npos ? text : text.substr(0, space);
}

// Text between the first `open` and the following `close` on or after `from`; empty when absent.
std::string between(std::string_view text, std::string_view open, std::string_view close) {
    // Only the first `open` counts, and `close` is searched from the end of it, so an earlier
    // `close` is ignored. For example `for the sitcom "Hello, Dana!" (` with open `for the sitcom
    // "` and close `" (` yields `Hello, Dana!`.
    auto a = text.find(open);
    if (a == std::string_view::npos) return {};
    a += open.size();
    auto b = text.find(close, a);
    if (b == std::string_view::npos) return {};
    return std::string(text.substr(a, b - a));
}

// The rest of the line after `marker`.
std::string afterOnLine(std::string_view text, std::string_view marker) {
    // Uses the first occurrence of `marker` only. A marker on the last line, with no newline after
    // it, takes the rest of the text, and the result is trimmed.
    auto a = text.find(marker);
    if (a == std::string_view::npos) return {};
    a += marker.size();
    auto b = text.find('\n', a);
    return trim(text.substr(a, b == std::string_view::npos ? std::string_view::npos : b - a));
}

std::string joinNames(const Strings& names) {
    // No names reads as "everyone" so sentences built around the list still parse.
    if (names.empty()) return "everyone";
    if (names.size() == 1) return names[0];
    std::string out;
    // Commas separate all but the last pair, which gets " and " with no comma: {"Dana", "Marco",
    // "Gus"} gives "Dana, Marco and Gus".
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
        out += names[i];
    }
    return out;
}

std::string withoutStyle(std::string text) {
    // Everything from the first copy of the style text to the end is dropped, then trailing commas
    // and periods. So "wide shot of Dana, lamplight, <style>" becomes "wide shot of Dana,
    // lamplight".
    auto pos = text.find(kSitcomStyle);
    if (pos != std::string::npos) text.erase(pos);
    text = trim(text);
    while (!text.empty() && (text.back() == ',' || text.back() == '.')) text.pop_back();
    return trim(text);
}

// An entity line as the dream and next-scene prompts list them: "name (TYPE): description".
struct ListedEntity {
    // type is one of the six upper-case type words found in the line, and description may be
    // empty.
    std::string name, type, description;
};

// Returns nothing when the line carries no " (TYPE): " marker, so callers skip plain bullet lines.
std::optional<ListedEntity> parseEntityLine(std::string line) {
    static const Strings types = {"CHARACTER", "OBJECT", "LOCATION", "THEME", "PLOT_POINT", "PUNCHLINE"};
    std::size_t best = std::string::npos;
    std::string bestType;
    // The earliest marker in the line wins, so a description that later mentions " (OBJECT): "
    // cannot steal the type. A miss stays at npos, which is never less than best.
    for (const auto& t : types) {
        auto pos = line.find(" (" + t + "): ");
        // A line ending in " (TYPE):" with no description has no trailing space. Its marker start
        // is the length minus the type minus the four characters of " (" and "):".
        if (pos == std::string::npos && endsWith(line, " (" + t + "):")) pos = line.size() - t.size() - 4;
        if (pos < best) {
            best = pos;
            bestType = t;
        }
    }
    if (best == std::string::npos) return std::nullopt;
    ListedEntity e;
    e.name = trim(line.substr(0, best));
    e.type = bestType;
    // descStart lands just after "):", on the separating space or at the end. For "Dana Kowalski
    // (CHARACTER): The dad" this gives name "Dana Kowalski", type CHARACTER and description "The
    // dad".
    auto descStart = best + bestType.size() + 4;
    e.description = descStart < line.size() ? trim(line.substr(descStart)) : "";
    return e;
}

std::vector<ListedEntity> listedEntities(std::string_view prompt, std::string_view bullet) {
    std::vector<ListedEntity> out;
    // Each line is trimmed before the bullet check, so indented lists match. writeDream passes "-
    // " and writeNextScene passes "- @".
    for (auto& raw : splitLines(prompt)) {
        std::string line = trim(raw);
        if (!startsWith(line, bullet)) continue;
        if (auto e = parseEntityLine(line.substr(bullet.size()))) out.push_back(*e);
    }
    return out;
}

// Word pools for the writers. writeAnalyze copies kFirstNames and kObjects and erases each pick,
// so names and objects inside one bible differ, while the other pools are picked with replacement.
const Strings kFirstNames = {"Dana", "Marco", "Rusty", "Bev", "Tiffany", "Gus", "Lorraine", "Dwayne",
                             "Kimberly", "Sal", "Denise", "Chip", "Wanda", "Trent", "Peggy", "Howie"};
const Strings kSurnames = {"Kowalski", "Fairbanks", "DeLuca", "Pruitt", "Okafor", "Lindqvist", "Ramirez", "Bouchard"};
const Strings kCities = {"Cleveland", "Milwaukee", "Tacoma", "Duluth", "Pasadena", "Albany", "Toledo", "Boise"};
const Strings kRoles = {"the overconfident dad who fixes nothing",
                        "the sarcastic teenager with a pager",
                        "the neighbour who never knocks",
                        "the aspiring jingle writer",
                        "the landlord with a secret",
                        "the wholesome aunt who runs a craft store",
                        "the know-it-all cousin from out of town",
                        "the retired wrestler turned florist"};
const Strings kHair = {"a towering perm", "frosted tips", "a mullet", "a scrunchie ponytail",
                       "a bowl cut", "a greying mustache", "a high side ponytail", "slicked-back hair"};
const Strings kGarments = {"oversized sweater", "denim jacket", "flannel shirt", "windbreaker",
                           "cardigan", "sweater vest", "shoulder-padded blazer", "pair of overalls"};
const Strings kAges = {"in their twenties", "in their thirties", "in their forties", "in their fifties"};
const Strings kObjects = {"Sofa", "Lamp", "Recliner", "Phone", "Television", "Fridge",
                          "Coffee Table", "Lava Lamp", "Jukebox", "Aquarium"};
const Strings kQuirks = {"nobody is allowed to sit on", "makes a noise at the worst possible moment",
                         "was won in a raffle and never returned", "hides at least one secret",
                         "everyone pretends to like", "has survived three moves and a flood"};

struct Place {
    std::string name, noun, setting;
};

Place placeFor(const PhotoReading& r) {
    // Bright means brightness above 0.6, dark means below 0.35 and warm means warmth above 0.03,
    // which gives six places. For example brightness 0.7 with warmth 0.01 is bright but not warm,
    // so the place is the Loft.
    bool bright = r.brightness > 0.6, dark = r.brightness < 0.35, warm = r.warmth > 0.03;
    if (bright && warm) return {"Sunny Kitchen", "kitchen", "a sun-bleached suburban kitchen"};
    if (bright) return {"Loft", "loft apartment", "a drafty loft apartment above a bagel shop"};
    if (dark && warm) return {"Basement Den", "basement den", "a wood-panelled basement den"};
    if (dark) return {"Diner", "diner", "an all-night diner on the edge of town"};
    if (warm) return {"Living Room", "living room", "a cluttered family living room"};
    return {"Office", "office", "a cramped local TV station office"};
}

std::string poseFor(const std::string& weight) {
    // Any weight other than these four, "centre" included, falls to the centre pose.
    if (weight == "left") return "huddled on the left side of the frame";
    if (weight == "right") return "crowded over to the right";
    if (weight == "top") return "gazing up at something on the top shelf";
    if (weight == "bottom") return "sprawled low across the floor";
    return "dead centre, right under the studio lights";
}

std::string lightFor(const PhotoReading& r) {
    // Uses the same brightness cut-offs as placeFor, so the light always agrees with the chosen
    // place.
    if (r.brightness > 0.6) return "bright flat daylight";
    if (r.brightness < 0.35) return "moody lamplight with deep shadows";
    return "warm practical lamps and a soft key light";
}

struct Character {
    // first feeds ids, titles and beats, full adds the surname for the entity name, and look is
    // the hair-and-garment phrase reused in every visual prompt.
    std::string first, full, role, look;
};

// The order of rng calls below fixes every result, so reordering or adding a draw changes every
// later pick for the same photo. The palette is read at indexes 0 to 2, so readPhoto must give at
// least three colours.
WrittenReply writeAnalyze(std::string_view photo, std::uint64_t seed) {
    PhotoReading r = readPhoto(photo, seed);
    Rng rng(seed);
    Place place = placeFor(r);
    std::string surname = rng.pick(kSurnames);
    std::string city = rng.pick(kCities);
    const std::string& c0 = r.palette[0].name;
    const std::string& c1 = r.palette[1].name;
    const std::string& c2 = r.palette[2].name;

    // A centred or portrait photo gets a pair, and anything else gets three characters.
    int characterCount = (r.weight == "centre" || r.portrait) ? 2 : 3;
    std::vector<Character> chars;
    Strings firsts = kFirstNames;
    for (int i = 0; i < characterCount; ++i) {
        std::size_t k = rng.below(firsts.size());
        Character c;
        c.first = firsts[k];
        // Erasing the pick keeps first names unique, which keeps the "char_" ids unique.
        firsts.erase(firsts.begin() + static_cast<long>(k));
        // The first two share the family name; a third is the neighbour.
        c.full = c.first + " " + (i < 2 ? surname : rng.pick(kSurnames));
        // The index is offset by three per character. A draw of 5 for i=1 gives (5+3)%8 = 0, the
        // overconfident dad.
        c.role = kRoles[(rng.below(kRoles.size()) + static_cast<std::size_t>(i) * 3) % kRoles.size()];
        // The garment colour cycles through the first three palette colours by character index, so
        // character 0 wears palette[0], character 1 palette[1] and character 2 palette[2].
        c.look = rng.pick(kHair) + " and " + withArticle(r.palette[static_cast<std::size_t>(i) % 3].name + " " + rng.pick(kGarments));
        chars.push_back(c);
    }
    Json entities = Json::array();
    for (const auto& c : chars) {
        entities.push_back({{"id", "char_" + slug(c.first)},
                            {"name", c.full},
                            {"type", "CHARACTER"},
                            {"description", capitalise(c.role) + ", " + rng.pick(kAges) + ", with " + c.look + "."}});
    }
    // One or two objects. The first takes palette colour 1 and a second takes colour 2, leaving
    // colour 0 for the walls.
    int objectCount = 1 + static_cast<int>(rng.below(2));
    Strings objectNames, objectLooks, objectNouns;
    Strings objects = kObjects;
    for (int i = 0; i < objectCount; ++i) {
        std::size_t k = rng.below(objects.size());
        std::string colour = i == 0 ? c1 : c2;
        std::string name = "The " + titleCase(colour) + " " + objects[k];
        objectLooks.push_back(withArticle(colour + " " + toLower(objects[k])));
        objectNames.push_back(name);
        objectNouns.push_back(objects[k]);
        entities.push_back({{"id", "obj_" + slug(objects[k])},
                            {"name", name},
                            {"type", "OBJECT"},
                            {"description", capitalise(withArticle(colour + " " + toLower(objects[k]))) + " that " + rng.pick(kQuirks) + "."}});
        // Erased after use so a second object cannot repeat the first, which keeps its "obj_" id
        // unique.
        objects.erase(objects.begin() + static_cast<long>(k));
    }
    // Joins the family name and the place, such as "The Kowalski Sunny Kitchen", which the cold
    // open and the diner beat refer to.
    std::string location = "The " + surname + " " + place.name;
    std::string setting = capitalise(place.setting) + " in " + city + ", all " + c0 + " walls and " + c2 + " trim";
    entities.push_back({{"id", "loc_" + slug(place.name)},
                        {"name", location},
                        {"type", "LOCATION"},
                        {"description", capitalise(place.setting) + " with " + c0 + " walls, where every argument ends up."}});

    const Strings titles = {"{Surname} Family Values", "Hello, {First}!", "{Colour} Heights", "Two Doors Down in {City}",
                            "{First} Takes {City}", "Under the {Colour} Roof", "The {Surname} Zone",
                            "{Place} Confidential"};
    const Strings taglines = {"One {place}. {Count} {people}. Zero chill.",
                              "They share a {object}. They do not share the remote.",
                              "Life in {City} is never this {colourWord}.",
                              "Home is where the {object} is."};
    // objectNouns[0] always exists because objectCount is at least one.
    std::vector<std::pair<std::string, std::string>> vars = {
        {"Surname", surname},
        {"First", chars[0].first},
        {"Colour", titleCase(c0)},
        {"colourWord", c0},
        {"City", city},
        {"Place", place.name},
        {"place", place.noun},
        {"Count", characterCount == 2 ? "Two" : "Three"},
        {"people", characterCount == 2 ? "roommates" : "relatives"},
        {"object", toLower(objectNouns[0])},
    };
    std::string showTitle = fill(rng.pick(titles), vars);
    std::string tagline = fill(rng.pick(taglines), vars);

    Strings names;
    for (const auto& c : chars) names.push_back(c.first);
    // Lists the first `count` characters with their looks. Two join with " and ", and three as
    // "Dana (...), Marco (...), and Gus (...)".
    auto cast = [&](std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count && i < chars.size(); ++i) {
            std::size_t n = std::min(count, chars.size());
            if (i > 0) out += i + 1 < n ? ", " : n == 2 ? " and " : ", and ";
            out += chars[i].first + " (" + chars[i].look + ")";
        }
        return out;
    };
    // The cold open's room description, such as "the kitchen with teal walls and a mustard lava
    // lamp".
    std::string room = "the " + place.noun + " with " + c0 + " walls and " + objectLooks[0];

    // Each beat plays on its own set, so a pilot moves around the studio.
    struct Beat {
        std::string title, description, shot, action, set;
    };
    // With two characters this is chars[1], so the second character carries the secret and the
    // confession beats.
    std::string last = chars.back().first;
    std::vector<Beat> beats = {
        {"The " + titleCase(objectNouns[0]) + " Incident",
         chars[0].first + " swears " + toLower(objectNames[0]) + " moved on its own; " + chars[1].first +
             " is not convinced and calls in a priest from " + city + ".",
         "Medium two-shot", "arguing nose to nose beside " + objectLooks[0], "in the living room"},
        {"Secrets Behind the " + objectNouns[0],
         last + " hides a surprise party behind " + toLower(objectNames[0]) + ", and " + chars[0].first +
             " walks in an hour early.",
         "Wide shot", "freezing mid-whisper as the door swings open", "in the kitchen"},
        {"The Big Night Out",
         chars[1].first + " and " + chars[0].first + " try to leave for " + city +
             "'s biggest bowling gala, but the car keys have other plans.",
         "Over-the-shoulder shot", "turning the hall upside down in their best clothes", "at the front door"},
        {"Family Meeting",
         "An emergency family meeting at the diner across from " + location + " goes sideways when " + last +
             " reveals who really broke the " + toLower(objectNouns[0]) + ".",
         "Wide shot", "seated in a tense row at the counter while one of them stands to confess",
         "at the diner across the street"},
    };
    // Three of the four beats, in an order the seed chooses; the pilot's first scene is the photo itself.
    std::vector<std::size_t> order = {0, 1, 2, 3};
    // A Fisher–Yates shuffle of the four beat indexes. Only the first three are used below, so the
    // seed both orders the beats and drops one.
    for (std::size_t i = order.size() - 1; i > 0; --i) std::swap(order[i], order[rng.below(i + 1)]);

    Json scenes = Json::array();
    // Scene 1 is always the photo brought to life, and the shuffled beats become scenes 2 to 4.
    std::string pilotTitle = "Cold Open: " + chars[0].first + " Freezes";
    scenes.push_back(
        {{"id", 1},
         {"title", pilotTitle},
         {"description", "The photo comes to life: " + joinNames(names) + ", " + poseFor(r.weight) + " in " + location +
                             ", just as the doorbell rings and nobody moves."},
         {"visualPrompt", "\"" + pilotTitle + "\" — wide shot of " + cast(chars.size()) + ", " + poseFor(r.weight) +
                              " in " + room + ", " + lightFor(r) + ", " + kSitcomStyle}});
    for (int i = 0; i < 3; ++i) {
        const Beat& b = beats[order[static_cast<std::size_t>(i)]];
        scenes.push_back({{"id", i + 2},
                          {"title", b.title},
                          {"description", b.description},
                          {"visualPrompt", "\"" + b.title + "\" — " + toLower(b.shot) + " of " + cast(chars.size()) +
                                               ", " + b.action + " " + b.set + " with " + c0 + " walls, " +
                                               lightFor(r) + ", " +
                                               kSitcomStyle}});
    }
    // The bible holds the title, tagline, setting line, every entity and four scenes. The
    // enrichment, dream and next-scene prompts read their context back out of these keys.
    Json bible = {{"showTitle", showTitle}, {"tagline", tagline},   {"setting", setting},
                  {"entities", entities},   {"scenes", scenes}};
    return {PromptKind::Analyze, bible};
}

// Keeps only the first word of each CHARACTER name, so "Dana Kowalski" is listed as "Dana".
// Non-object entries and missing or non-string names are skipped, and non-array input gives an
// empty list.
Strings characterNames(const Json& entities) {
    Strings out;
    if (!entities.is_array()) return out;
    for (const auto& e : entities)
        if (e.is_object() && e.value("type", "") == "CHARACTER" && e.contains("name") && e["name"].is_string())
            out.push_back(firstWord(e["name"].get<std::string>()));
    return out;
}

// Reads the show title and the one-line JSON array of characters and objects from the prompt, then
// fills fixed idea templates with those names.
WrittenReply writeEnrichment(std::string_view prompt, std::uint64_t seed) {
    Rng rng(seed);
    std::string title = between(prompt, "for the sitcom \"", "\" (");
    std::string entitiesText = afterOnLine(prompt, "Characters/Objects: ");
    // Parsed without exceptions, so text that is not valid JSON yields a value that is not an
    // array, and the defaults below apply.
    Json listed = Json::parse(entitiesText, nullptr, false);
    Strings names = characterNames(listed);
    Strings objects;
    if (listed.is_array())
        for (const auto& e : listed)
            if (e.is_object() && e.value("type", "") == "OBJECT" && e.contains("name") && e["name"].is_string())
                objects.push_back(e["name"].get<std::string>());
    // These defaults make names and objects non-empty, which who() and objects[0] rely on.
    if (names.empty()) names = {"Everyone"};
    if (objects.empty()) objects = {"The Remote"};
    std::string setting = afterOnLine(prompt, "Setting: ");
    if (title.empty()) title = "the show";
    // Wraps by modulo, so with a single name every role goes to that one character.
    auto who = [&](std::size_t i) { return names[i % names.size()]; };
    std::string obj = objects[0];
    // Drops a leading "The " so templates can say "my teal lava lamp" instead of "my The Teal Lava
    // Lamp".
    std::string objNoun = toLower(startsWith(obj, "The ") ? obj.substr(4) : obj);

    struct Idea {
        std::string type, name, description;
    };
    std::vector<Idea> themes = {
        {"THEME", "The Struggle With Technology",
         "Every gadget in the house outsmarts " + who(0) + ", who refuses to read a manual on principle."},
        {"THEME", "Keeping Up Appearances",
         who(1) + " will lie, cook and redecorate rather than admit the family is broke."},
        {"THEME", "The " + who(0) + " and " + who(1) + " Rivalry",
         "Unspoken, decades old, and reignited by anything from board games to parking spots."},
        {"THEME", "Nobody Ever Knocks", "Privacy is a myth in " + (setting.empty() ? title : setting) + "."},
    };
    std::vector<Idea> plots = {
        {"PLOT_POINT", "The Annual Chili Cook-Off Disaster",
         who(0) + " enters a secret family recipe that turns out to be from a can."},
        {"PLOT_POINT", who(1) + "'s Secret Audition",
         who(1) + " tries out for a local commercial and has to hide it from everyone."},
        {"PLOT_POINT", "The Blackout Episode", "A storm traps the whole cast together with one candle and " + objNoun + "."},
        {"PLOT_POINT", "The Lottery Ticket in the " + titleCase(objNoun),
         "A winning ticket is lost somewhere inside " + toLower(obj) + "; dignity is lost soon after."},
        {"PLOT_POINT", "The Surprise Visit From Grandma",
         "She arrives a day early, and " + who(2) + " has told her several enormous lies."},
    };
    std::vector<Idea> punchlines = {
        {"PUNCHLINE", who(0) + "'s Catchphrase", "\"Who moved my " + objNoun + "?\" — bellowed at least once an episode."},
        {"PUNCHLINE", "Not In This Economy!", who(1) + "'s answer to every request, however small."},
        {"PUNCHLINE", "The " + titleCase(objNoun) + " Never Works",
         "Every time someone needs " + toLower(obj) + ", it fails in a new and louder way."},
        {"PUNCHLINE", "The Door Gag", "Whoever says \"at least nobody can hear us\" is instantly interrupted by the door."},
    };
    auto take = [&](std::vector<Idea>& from, std::size_t count, std::vector<Idea>& into) {
        // Draws without replacement and stops early if the pool runs dry, so no idea appears
        // twice.
        for (std::size_t i = 0; i < count && !from.empty(); ++i) {
            std::size_t k = rng.below(from.size());
            into.push_back(from[k]);
            from.erase(from.begin() + static_cast<long>(k));
        }
    };
    std::vector<Idea> chosen;
    // Three of four themes, three or four of five plots and two or three of four punchlines, so
    // eight to ten ideas in all.
    take(themes, 3, chosen);
    take(plots, 3 + rng.below(2), chosen);
    take(punchlines, 2 + rng.below(2), chosen);
    Json out = Json::array();
    // Ids are numbered per prefix in the chosen order, such as theme_1 to theme_3, plot_1 to
    // plot_4 and punch_1 to punch_2.
    std::map<std::string, int> counters;
    for (const auto& idea : chosen) {
        std::string prefix = idea.type == "THEME" ? "theme" : idea.type == "PLOT_POINT" ? "plot" : "punch";
        out.push_back({{"id", prefix + "_" + std::to_string(++counters[prefix])},
                       {"name", idea.name},
                       {"type", idea.type},
                       {"description", idea.description}});
    }
    return {PromptKind::Enrichment, Json{{"newEntities", out}}};
}

// Writes one plot-twist instruction naming the first listed entities with "@", the form
// writeNextScene later looks for.
WrittenReply writeDream(std::string_view prompt, std::uint64_t seed) {
    Rng rng(seed);
    std::string title = between(prompt, "showrunner for \"", "\".");
    std::string previous = afterOnLine(prompt, "PREVIOUS SCENE: ");
    // Keeps the text before " - ", or the whole line when there is none. For "The Big Night Out -
    // Dana and Marco..." that is "The Big Night Out".
    std::string previousTitle = previous.substr(0, previous.find(" - "));
    std::vector<ListedEntity> entities = listedEntities(prompt, "- ");
    const Strings events = {"the neighbourhood talent show", "a dinner party for the boss", "the big game",
                            "a surprise anniversary brunch", "picture day"};
    const Strings verbs = {"glues", "sells", "falls in love with", "accidentally breaks", "hides"};
    // The event is drawn before any verb, so both are fixed by the seed in that order.
    std::string event = rng.pick(events);
    // An empty title or "the cold open" opens with "Out of nowhere". The comparison is
    // case-sensitive.
    std::string lead = previousTitle.empty() || previousTitle == "the cold open"
                           ? "Out of nowhere, "
                           : "Right after \"" + previousTitle + "\", ";
    std::string instruction;
    // Only the first three listed entities are used, in prompt order, and a fourth or later one is
    // ignored.
    if (entities.size() >= 3) {
        instruction = lead + "@" + entities[0].name + " " + rng.pick(verbs) + " @" + entities[1].name + " right before " +
                      event + ", and @" + entities[2].name + " has to cover for it.";
    } else if (entities.size() == 2) {
        instruction = lead + "@" + entities[0].name + " " + rng.pick(verbs) + " @" + entities[1].name + " in front of " +
                      event + " and blames the cat.";
    } else if (entities.size() == 1) {
        instruction = lead + "@" + entities[0].name + " becomes the centre of " + event + " and nobody can stop it.";
    } else {
        instruction = lead + "everyone in " + (title.empty() ? "the show" : title) +
                      " is locked in together during a blackout.";
    }
    return {PromptKind::Dream, Json{{"instruction", instruction}}};
}

// Builds a scene from the user's instruction: a title from the first @-mentioned entity, a padded
// description, and a visual prompt carrying the mentioned looks and the scene 1 reference.
WrittenReply writeNextScene(std::string_view prompt, std::uint64_t seed) {
    Rng rng(seed);
    std::string instruction;
    {
        const std::string open = "based on: \"";
        auto a = prompt.find(open);
        if (a != std::string_view::npos) {
            a += open.size();
            // The instruction ends before the indented "If the user used" line. rfind of `".`
            // keeps quotes inside the instruction intact.
            auto end = prompt.find("\n      If the user used", a);
            std::string_view rest = prompt.substr(a, end == std::string_view::npos ? std::string_view::npos : end - a);
            auto close = rest.rfind("\".");
            instruction = std::string(close == std::string_view::npos ? rest : rest.substr(0, close));
        }
    }
    std::string reference = withoutStyle(afterOnLine(prompt, "visual characters: "));
    // The reference is scene 1's prompt: keep only who is in it, not what they were doing.
    if (auto dash = reference.find(" — "); dash != std::string::npos) reference = reference.substr(dash + 5);
    std::vector<ListedEntity> entities = listedEntities(prompt, "- @");

    struct Mention {
        std::size_t at;
        ListedEntity entity;
    };
    std::vector<Mention> mentions;
    std::string lowerInstruction = toLower(instruction);
    // Matching is case-insensitive and each entity counts once, at its first mention. Listed
    // entities that the instruction never mentions are ignored.
    for (const auto& e : entities) {
        auto pos = lowerInstruction.find("@" + toLower(e.name));
        if (pos != std::string::npos) mentions.push_back({pos, e});
    }
    // A stable sort by position keeps listing order for entities found at the same offset.
    std::stable_sort(mentions.begin(), mentions.end(), [](const Mention& a, const Mention& b) { return a.at < b.at; });

    std::string plain = trim(instruction);
    plain.erase(std::remove(plain.begin(), plain.end(), '@'), plain.end());
    // An instruction that is empty, or only '@' signs, still yields a scene.
    if (plain.empty()) plain = "The cast improvises while the studio audience waits";

    std::string title;
    if (!mentions.empty()) {
        const Strings patterns = {"{M} Takes Charge", "The {M} Situation", "Meanwhile, {M}", "{M} Strikes Back"};
        // A leading "The " is dropped, so "The Teal Lava Lamp" gives titles like "Teal Lava Lamp
        // Takes Charge".
        title = fill(rng.pick(patterns), {{"M", firstWord(mentions[0].entity.name) == "The"
                                                    ? mentions[0].entity.name.substr(4)
                                                    : mentions[0].entity.name}});
    } else {
        std::string longest;
        // With no mention, the title comes from the longest run of letters in any word, with ties
        // kept by the earlier word. "Dana glues the Fridge" gives "The Fridge Affair".
        for (auto& w : splitOn(plain, ' ')) {
            std::string word;
            for (char c : w)
                if (std::isalpha(static_cast<unsigned char>(c))) word += c;
            if (word.size() > longest.size()) longest = word;
        }
        title = "The " + titleCase(toLower(longest.empty() ? std::string("Unexpected") : longest)) + " Affair";
    }
    std::string description = shorten(plain, 280);
    // Ends the text with a stop before the reaction sentence is appended, unless it already ends
    // in '.', '!' or '?'.
    if (!description.empty() && description.back() != '.' && description.back() != '!' && description.back() != '?')
        description += ".";
    const Strings reactions = {" The studio audience gasps, then applauds.", " Someone slams a door for no reason.",
                               " It all ends with a freeze-frame and a saxophone sting."};
    description += rng.pick(reactions);
    Strings looks;
    // Only characters, objects and locations have a look worth drawing. Themes, plots and
    // punchlines stay in the text alone.
    for (const auto& m : mentions)
        if (m.entity.type == "CHARACTER" || m.entity.type == "OBJECT" || m.entity.type == "LOCATION")
            looks.push_back(m.entity.name + " (" + shorten(m.entity.description, 120) + ")");
    std::string visual = "\"" + title + "\" — medium wide shot: " + shorten(plain, 200);
    if (!looks.empty()) visual += ", featuring " + joinNames(looks);
    // Appends scene 1's cast description so the new still keeps the same faces and outfits.
    if (!reference.empty()) visual += "; the characters look exactly as before: " + shorten(reference, 360);
    visual += ", ";
    visual += kSitcomStyle;
    return {PromptKind::NextScene, Json{{"title", title}, {"description", description}, {"visualPrompt", visual}}};
}

// Invents one entity whose name is not already among the "Existing Entities" names, compared
// case-insensitively after trimming.
WrittenReply writeEntity(std::string_view prompt, std::uint64_t seed) {
    Rng rng(seed);
    std::string setting = afterOnLine(prompt, "Setting: ");
    std::string existingText = afterOnLine(prompt, "Existing Entities: ");
    // The list ends with a period, and removing it keeps the last name comparable.
    if (!existingText.empty() && existingText.back() == '.') existingText.pop_back();
    std::set<std::string> existing;
    for (auto& n : splitOn(existingText, ',')) existing.insert(toLower(trim(n)));
    auto colours = coloursInText(std::string(prompt));
    // Prefers a colour the prompt already mentions, so a new object or outfit matches the show's
    // palette, and otherwise picks any named colour.
    std::string colour = colours.empty() ? rng.pick(namedColours()).name : colours[rng.below(colours.size())].name;

    const Strings types = {"CHARACTER", "OBJECT", "LOCATION", "THEME", "PLOT_POINT", "PUNCHLINE"};
    // Each attempt draws a type and a name afresh. After 24 clashes with existing names the fixed
    // Understudy is returned.
    for (int attempt = 0; attempt < 24; ++attempt) {
        std::string type = rng.pick(types);
        std::string name, description;
        if (type == "CHARACTER") {
            name = rng.pick(kFirstNames) + " " + rng.pick(kSurnames);
            description = capitalise(rng.pick(kRoles)) + ", always in " + withArticle(colour + " " + rng.pick(kGarments)) + ".";
        } else if (type == "OBJECT") {
            std::string object = rng.pick(kObjects);
            name = "The " + titleCase(colour) + " " + object;
            description = capitalise(withArticle(colour + " " + toLower(object))) + " that " + rng.pick(kQuirks) + ".";
        } else if (type == "LOCATION") {
            const Strings places = {"The Laundromat Across the Street", "The Rooftop Hot Tub", "Sal's Video Rental",
                                    "The Bowling Alley Lounge", "The Hallway Outside 4B"};
            name = rng.pick(places);
            // Lowercases the setting's first letter to fit mid-sentence: "A sun-bleached kitchen"
            // becomes "a short walk from a sun-bleached kitchen."
            description = "Where the cast goes to avoid each other" +
                          (setting.empty() ? std::string(".") : ", a short walk from " + toLower(setting.substr(0, 1)) +
                                                                    setting.substr(1) + ".");
        } else if (type == "THEME") {
            const Strings themes = {"Fear of Commitment", "The Generation Gap", "Money Can't Buy Taste",
                                    "Small Town, Big Egos"};
            name = rng.pick(themes);
            description = "A running thread that turns every small favour into a moral crisis.";
        } else if (type == "PLOT_POINT") {
            const Strings plots = {"The Time Capsule Dig", "The Wrong Wedding Video", "The Neighbourhood Watch Coup",
                                   "The Pet Sitting Catastrophe"};
            name = rng.pick(plots);
            description = "A future episode in which one small lie snowballs before the second commercial break.";
        } else {
            const Strings lines = {"\"I'll allow it.\"", "\"This is fine. This is all fine.\"",
                                   "\"Somebody call my lawyer. And my mom.\"", "\"That's a Tuesday problem.\""};
            name = rng.pick(lines);
            description = "Said with total confidence right before everything goes wrong.";
        }
        // Compared in lower case, like the existing set, so "the rooftop hot tub" already listed
        // blocks "The Rooftop Hot Tub".
        if (existing.count(toLower(name))) continue;
        return {PromptKind::Entity, Json{{"name", name}, {"type", type}, {"description", description}}};
    }
    return {PromptKind::Entity,
            Json{{"name", "The Understudy"}, {"type", "CHARACTER"}, {"description", "Nobody remembers hiring them."}}};
}

}  // namespace

PromptKind detectPromptKind(std::string_view prompt) {
    // The phrases are tested in order and the first match wins, so a prompt holding both the
    // next-scene and the showrunner phrases counts as NextScene. Dream needs both of its phrases.
    if (prompt.find("Analyze this image with forensic attention to detail") != std::string_view::npos)
        return PromptKind::Analyze;
    if (prompt.find("You are the Head Writer for the sitcom") != std::string_view::npos) return PromptKind::Enrichment;
    if (prompt.find("Generate the NEXT scene based on:") != std::string_view::npos) return PromptKind::NextScene;
    if (prompt.find("You are the showrunner for") != std::string_view::npos &&
        prompt.find("Dream up a plot twist") != std::string_view::npos)
        return PromptKind::Dream;
    if (prompt.find("Create ONE new random entity") != std::string_view::npos) return PromptKind::Entity;
    return PromptKind::Other;
}

const char* promptKindName(PromptKind kind) {
    // These lower-case labels name each kind, and Other falls out of the switch to "other".
    switch (kind) {
        case PromptKind::Analyze: return "analyze";
        case PromptKind::Enrichment: return "enrichment";
        case PromptKind::Dream: return "dream";
        case PromptKind::NextScene: return "nextScene";
        case PromptKind::Entity: return "entity";
        case PromptKind::Other: break;
    }
    return "other";
}

WrittenReply writeReply(std::string_view prompt, std::string_view photoBytes) {
    // The prompt's hash seeds the hash of the photo bytes, so changing either input changes every
    // random choice.
    std::uint64_t seed = hashBytes(photoBytes, hashBytes(prompt));
    switch (detectPromptKind(prompt)) {
        // Analysis is the only kind that reads the photo bytes, and the rest read only the prompt.
        case PromptKind::Analyze: return writeAnalyze(photoBytes, seed);
        case PromptKind::Enrichment: return writeEnrichment(prompt, seed);
        case PromptKind::Dream: return writeDream(prompt, seed);
        case PromptKind::NextScene: return writeNextScene(prompt, seed);
        case PromptKind::Entity: return writeEntity(prompt, seed);
        case PromptKind::Other: break;
    }
    // An unrecognised prompt gets a JSON string rather than an object, echoing up to 80 characters
    // of the prompt.
    std::string said = shorten(prompt, 80);
    return {PromptKind::Other,
            said.empty() ? Json("The offline runtime is listening. Cue the laugh track.")
                         : Json("The offline runtime heard \"" + said + "\" and answers with a laugh track.")};
}

std::string writeBrief(std::string_view text) {
    // Keeps the text after the first " item: " when present. For example "Draft item: Dana at the
    // door, <style>" gives "One-line brief: Dana at the door".
    std::string item(text);
    auto colon = item.find(" item: ");
    if (colon != std::string::npos) item = item.substr(colon + 7);
    return "One-line brief: " + shorten(withoutStyle(item), 140);
}

std::string captionFor(std::string_view visualPrompt) {
    // A visual prompt opening with a non-empty quoted title is captioned by that title, such as
    // "The Fridge Affair". An empty pair of quotes falls through to the clause rule below.
    std::string text = trim(visualPrompt);
    if (startsWith(text, "\"")) {
        auto close = text.find('"', 1);
        if (close != std::string::npos && close > 1) return shorten(text.substr(1, close - 1), 60);
    }
    text = withoutStyle(text);
    // Otherwise the caption is the first clause, ending at the first comma, period or semicolon,
    // limited to 60 characters, with a studio default when nothing remains.
    auto cut = text.find_first_of(",.;");
    if (cut != std::string::npos) text = text.substr(0, cut);
    return text.empty() ? std::string("Live from the studio") : shorten(text, 60);
}

}  // namespace reelwright::sim
