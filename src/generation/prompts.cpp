/*
 * Builds the prompt texts and reply schemas for the sitcom-generation jobs from stored show
 * records. Each prompt is assembled by joinLines from literal lines, most indented with S6 or S9.
 * Record fields are read through field and list, so absent or wrong-shaped data renders as empty
 * text or an empty list instead of throwing. The schema getters compose objectNode, arrayNode,
 * enumNode and props into schema JSON once, keep it in function-local statics and hand out
 * references. The dream-twist prompt either draws its entities through pickDreamEntities with a
 * caller's Random or takes a pick made earlier.
 */
#include "generation/prompts.h"

#include <initializer_list>

namespace reelwright::generation {

namespace {

// Indent prefixes: six spaces for a prompt's body lines and nine for nested bullets; the
// whitespace is part of the text sent to the model.
const std::string S6(6, ' ');
const std::string S9(9, ' ');

// Puts one newline between items and none after the last, so a leading or trailing empty item
// becomes a leading or trailing newline: {"", "a", ""} gives "\na\n".
std::string joinLines(std::initializer_list<std::string> lines) {
    std::string out;
    bool first = true;
    for (const std::string& line : lines) {
        if (!first) out += '\n';
        out += line;
        first = false;
    }
    return out;
}

// A record field as prompt text: absent, null or wrong-shaped fields give the empty text.
std::string field(const Json& record, const char* key) {
    if (!record.is_object()) return "";
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return "";
    if (it->is_string()) return it->get<std::string>();
    // Numbers, booleans, arrays and objects render as compact JSON, and invalid UTF-8 is replaced
    // rather than thrown on; a number 3 gives "3".
    return it->dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Returns a reference, so the fallback is a static empty array that outlives every call; a
// non-object record, an absent key and a non-array value all get it.
const Json& list(const Json& record, const char* key) {
    static const Json empty = Json::array();
    if (!record.is_object()) return empty;
    auto it = record.find(key);
    if (it == record.end() || !it->is_array()) return empty;
    return *it;
}

// Yields "- {prefix}{name} ({type}): {description}"; with prefix "@" a character named Dad reads
// "- @Dad (CHARACTER): ...", the same @Mention form the next-scene prompt asks the model to use.
std::string entityLine(const Json& entity, const std::string& namePrefix) {
    return "- " + namePrefix + field(entity, "name") + " (" + field(entity, "type") + "): " +
           field(entity, "description");
}

Json stringNode() { return Json{{"type", "STRING"}}; }

Json enumNode(std::initializer_list<const char*> values) {
    Json node = Json::object();
    node["type"] = "STRING";
    node["enum"] = Json::array();
    for (const char* v : values) node["enum"].push_back(v);
    return node;
}

// An empty required list leaves the "required" key out entirely rather than writing an empty
// array.
Json objectNode(Json properties, std::initializer_list<const char*> required) {
    Json node = Json::object();
    node["type"] = "OBJECT";
    node["properties"] = std::move(properties);
    if (required.size() > 0) {
        node["required"] = Json::array();
        for (const char* r : required) node["required"].push_back(r);
    }
    return node;
}

Json arrayNode(Json items) {
    Json node = Json::object();
    node["type"] = "ARRAY";
    node["items"] = std::move(items);
    return node;
}

// A repeated name overwrites the earlier entry; each node is copied into the result.
Json props(std::initializer_list<std::pair<const char*, Json>> entries) {
    Json out = Json::object();
    for (const auto& [name, node] : entries) out[name] = node;
    return out;
}

}  // namespace

// Built on the first call and cached in a static, so every caller shares one string that starts
// and ends with a newline.
const std::string& analyzePrompt() {
    static const std::string text = joinLines({
        "",
        S6 + "Analyze this image with forensic attention to detail. You are a 90s TV Network Executive adapting "
             "this SPECIFIC photo into a hit sitcom pilot.",
        "",
        S6 + "CRITICAL INSTRUCTIONS:",
        S6 + "1. IDENTIFY: Look at the specific people (hair, clothes, age, expression), objects, and room details. "
             "The sitcom MUST be about THESE specific visual elements.",
        S6 + "2. WORLD MODEL (VISUAL ENTITIES): Extract 4-6 specific entities from the image:",
        S9 + "- CHARACTERS: Give names to the people in the photo.",
        S9 + "- OBJECTS: Key props visible in the photo (e.g. \"The Beige Sofa\", \"Vintage Lamp\").",
        S9 + "- LOCATIONS: The specific room or setting name.",
        S6 + "3. SCENE 1: The first scene MUST be an interpretation of the exact moment captured in the image.",
        "",
        S6 + "OUTPUT REQUIREMENTS:",
        S6 + "- Create a cheesy 90s show title and tagline based on the vibe.",
        S6 + "- List the Visual Entities.",
        S6 + "- Describe 4 scenes.",
        S6 + "- VISUAL PROMPTS: These must be highly descriptive for an image generator. You MUST explicitly "
             "describe the physical appearance of the characters in EVERY prompt (e.g., \"a man with a mustache "
             "wearing a red sweater\") so they look consistent.",
        S6 + "- STYLE: All visual prompts must include: \"" + std::string(SITCOM_STYLE) + "\".",
        "",
        S6 + "OUTPUT JSON ONLY: {showTitle, tagline, setting, entities: [{id, name, type, description}], scenes: "
             "[{id, title, description, visualPrompt}]}.",
        "",
    });
    return text;
}

std::string enrichmentPrompt(const Json& bible) {
    // Compact, fields in the order held; an absent list renders as the empty text.
    std::string entitiesJson;
    // The contains check must run before bible["entities"], because operator[] on a const Json
    // needs the key to exist.
    if (bible.is_object() && bible.contains("entities") && !bible["entities"].is_null())
        entitiesJson = bible["entities"].dump(-1, ' ', false, Json::error_handler_t::replace);
    // The last item is two spaces, so the text ends with a newline and two spaces; non-null
    // entities of any kind are dumped as compact JSON.
    return joinLines({
        "",
        S6 + "You are the Head Writer for the sitcom \"" + field(bible, "showTitle") + "\" (" +
            field(bible, "tagline") + ").",
        "",
        S6 + "BASED ON THE SERIES BIBLE:",
        S6 + "Characters/Objects: " + entitiesJson,
        S6 + "Setting: " + field(bible, "setting"),
        "",
        S6 + "TASK:",
        S6 + "Hallucinate 8-10 NEW abstract World Model entities to enrich the show's universe.",
        S6 + "These should be creative additions that \"flesh out\" the world beyond what is just visible.",
        "",
        S6 + "TYPES TO GENERATE:",
        S6 + "- THEME: Recurring comedic themes (e.g. \"The struggle of technology\", \"Unresolved sexual tension\").",
        S6 + "- PLOT_POINT: Specific story beats, tropes, or future episode ideas (e.g. \"The annual chili cook-off "
             "disaster\").",
        S6 + "- PUNCHLINE: Signature catchphrases or recurring running gags specific to these characters.",
        "",
        S6 + "OUTPUT JSON ONLY:",
        S6 + "{ \"newEntities\": [ { \"id\": \"unique_id\", \"name\": \"Short Name\", \"type\": \"THEME\" | "
             "\"PLOT_POINT\" | \"PUNCHLINE\", \"description\": \"Detailed context\" } ] }",
        "  ",
    });
}

// below(i) must return a value in [0, i) for the swap to stay in bounds; with five entities the
// loop draws below(5), below(4), below(3) and below(2).
std::vector<Json> pickDreamEntities(const Json& show, platform::Random& random) {
    const Json& entities = list(show, "entities");
    std::vector<Json> copy(entities.begin(), entities.end());
    // Fisher-Yates on the copy; the show's own order stays as it is.
    for (std::size_t i = copy.size(); i > 1; --i) {
        const auto j = static_cast<std::size_t>(random.below(static_cast<std::int64_t>(i)));
        std::swap(copy[i - 1], copy[j]);
    }
    // Shuffling the whole list before truncating makes the three kept entries a random subset, not
    // just a reordering of the first three; shorter lists come back whole.
    if (copy.size() > 3) copy.resize(3);
    return copy;
}

std::string dreamTwistPrompt(const Json& show, platform::Random& random) {
    return dreamTwistPrompt(show, pickDreamEntities(show, random));
}

// With no scenes the line reads "PREVIOUS SCENE: the cold open - ", since the description stays
// empty; otherwise the last scene's title and description are used.
std::string dreamTwistPrompt(const Json& show, const std::vector<Json>& picked) {
    const Json& scenes = list(show, "scenes");
    std::string previousTitle = "the cold open";
    std::string previousDescription;
    if (!scenes.empty()) {
        previousTitle = field(scenes.back(), "title");
        previousDescription = field(scenes.back(), "description");
    }
    std::string entityLines;
    // Entity lines are joined by bare newlines, so only the first one gets the S6 indent added
    // below.
    for (std::size_t i = 0; i < picked.size(); ++i) {
        if (i > 0) entityLines += '\n';
        entityLines += entityLine(picked[i], "");
    }
    // The example mention uses the first pick's name, falling back to "EntityName" when there is
    // no pick or the name is empty, so the example never shows a bare "@".
    std::string exampleName = picked.empty() ? "" : field(picked.front(), "name");
    if (exampleName.empty()) exampleName = "EntityName";
    return joinLines({
        "",
        S6 + "You are the showrunner for \"" + field(show, "showTitle") + "\".",
        "",
        S6 + "PREVIOUS SCENE: " + previousTitle + " - " + previousDescription,
        "",
        S6 + "AVAILABLE WORLD ENTITIES:",
        S6 + entityLines,
        "",
        S6 + "TASK:",
        S6 + "Dream up a plot twist or scene direction that logically follows the previous scene but FORCES a "
             "combination of the entities listed above.",
        S6 + "Make it funny, specific, and chaotic.",
        "",
        S6 + "CRITICAL RULE:",
        S6 + "You MUST refer to the entities using the '@' symbol followed by their exact name (e.g. \"@" +
            exampleName + "\").",
        S6 + "This is required for the script parser to link the database.",
        "",
        S6 + "OUTPUT JSON ONLY: { \"instruction\": \"a short, punchy sentence describing what happens next\" }",
        "  ",
    });
}

// Only the first scene's visualPrompt serves as character context, while every entity is listed
// with an "@" prefix.
std::string nextScenePrompt(const Json& show, const std::string& instruction) {
    const Json& scenes = list(show, "scenes");
    const std::string firstVisualPrompt = scenes.empty() ? "" : field(scenes.front(), "visualPrompt");
    const Json& entities = list(show, "entities");
    std::string entityBlock;
    // With no entities the block stays empty and the prompt holds a line of only six spaces.
    if (!entities.empty()) {
        entityBlock = "WORLD MODEL ENTITIES (Use these exact descriptions if referenced):";
        for (const Json& entity : entities) entityBlock += "\n" + entityLine(entity, "@");
    }
    // Unlike the other prompts, this one starts directly with text and ends without a trailing
    // newline.
    return joinLines({
        "Based on the sitcom \"" + field(show, "showTitle") + "\" (Tagline: " + field(show, "tagline") + ").",
        "",
        S6 + "CONTEXT: The show features these specific visual characters: " + firstVisualPrompt,
        S6 + entityBlock,
        "",
        S6 + "TASK: Generate the NEXT scene based on: \"" + instruction + "\".",
        S6 + "If the user used an @Mention (e.g. @Dad), refer to the Entity description above.",
        "",
        S6 + "REQUIREMENTS:",
        S6 + "1. Maintain character consistency. Describe them exactly as they appeared in previous prompts.",
        S6 + "2. Visual Prompt must include \"" + std::string(SITCOM_STYLE) + "\".",
        S6 + "3. OUTPUT JSON ONLY: { title, description, visualPrompt }.",
    });
}

// Names are joined by ", " and the line always ends in ".", so an empty or non-array list gives
// "Existing Entities: ." and a nameless entity leaves an empty slot.
std::string entityPrompt(const Json& show, const Json& existingEntities) {
    std::string names;
    if (existingEntities.is_array()) {
        bool first = true;
        for (const Json& entity : existingEntities) {
            if (!first) names += ", ";
            names += field(entity, "name");
            first = false;
        }
    }
    return joinLines({
        "",
        S6 + "You are the creator of the sitcom \"" + field(show, "showTitle") + "\" (" + field(show, "tagline") +
            ").",
        "",
        S6 + "CONTEXT:",
        S6 + "Setting: " + field(show, "setting"),
        S6 + "Existing Entities: " + names + ".",
        "",
        S6 + "TASK:",
        S6 + "Create ONE new random entity (Character, Prop, Location, Theme, or Plot Point) that would fit "
             "perfectly into this universe.",
        S6 + "It should be funny, specific, or add depth to the show's lore.",
        S6 + "Type must be one of: CHARACTER, OBJECT, LOCATION, THEME, PLOT_POINT, PUNCHLINE.",
        "",
        S6 + "OUTPUT JSON ONLY: { name, type, description }",
        "  ",
    });
}

// Requires every top-level field, limits entity types to the three visual kinds the analyze prompt
// names, and types scene ids as INTEGER while entity ids are STRING.
const Json& seriesBibleSchema() {
    static const Json schema = objectNode(
        props({
            {"showTitle", stringNode()},
            {"tagline", stringNode()},
            {"setting", stringNode()},
            {"entities", arrayNode(objectNode(props({{"id", stringNode()},
                                                     {"name", stringNode()},
                                                     {"type", enumNode({"CHARACTER", "OBJECT", "LOCATION"})},
                                                     {"description", stringNode()}}),
                                              {"id", "name", "type", "description"}))},
            {"scenes", arrayNode(objectNode(props({{"id", Json{{"type", "INTEGER"}}},
                                                   {"title", stringNode()},
                                                   {"description", stringNode()},
                                                   {"visualPrompt", stringNode()}}),
                                            {"id", "title", "description", "visualPrompt"}))},
        }),
        {"showTitle", "tagline", "setting", "entities", "scenes"});
    return schema;
}

// The empty required list makes newEntities itself optional, while every item in it must carry all
// four fields.
const Json& enrichmentSchema() {
    static const Json schema = objectNode(
        props({{"newEntities", arrayNode(objectNode(props({{"id", stringNode()},
                                                          {"name", stringNode()},
                                                          {"type", enumNode({"THEME", "PLOT_POINT", "PUNCHLINE"})},
                                                          {"description", stringNode()}}),
                                                   {"id", "name", "type", "description"}))}}),
        {});
    return schema;
}

const Json& sceneSchema() {
    static const Json schema =
        objectNode(props({{"title", stringNode()}, {"description", stringNode()}, {"visualPrompt", stringNode()}}),
                   {"title", "description", "visualPrompt"});
    return schema;
}

const Json& dreamSchema() {
    static const Json schema = objectNode(props({{"instruction", stringNode()}}), {"instruction"});
    return schema;
}

// Allows all six types, the union of the bible and enrichment enums, matching the list the entity
// prompt spells out.
const Json& entitySchema() {
    static const Json schema = objectNode(
        props({{"name", stringNode()},
               {"type", enumNode({"CHARACTER", "OBJECT", "LOCATION", "THEME", "PLOT_POINT", "PUNCHLINE"})},
               {"description", stringNode()}}),
        {"name", "type", "description"});
    return schema;
}

}  // namespace reelwright::generation
