/*
 * These tests pin the exact text of each prompt builder and the key order of each response schema.
 * The expected strings are compared whole, so the leading newlines, six-space indents and trailing
 * two spaces inside the templates are part of the contract. fullShow gives a populated show and
 * bareShow a sparse one. The sparse cases show that missing fields render as empty text and that
 * some fall back to fixed words such as "the cold open" or "@EntityName". pickDreamEntities is
 * checked for distinct picks, a cap of three, an unchanged input and a roughly uniform first pick.
 */
#include "generation/prompts.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace reelwright::generation {
namespace {

// A show with scenes and entities, as the studio stores it.
Json fullShow() {
    // The entities are listed as e1, e2, e3 and the scenes as 1 and 2. The dream prompt reads the
    // last scene ("The Remote") and the next-scene prompt reads the first scene's visualPrompt.
    return Json::parse(R"({
        "id": 1700000000000,
        "showTitle": "Full House Arrest",
        "tagline": "Home is where the parole is.",
        "setting": "A cramped Chicago duplex, 1994",
        "entities": [
            {"id": "e1", "name": "Dad", "type": "CHARACTER", "description": "A man with a mustache in a red sweater."},
            {"id": "e2", "name": "The Beige Sofa", "type": "OBJECT", "description": "Lumpy, eternal."},
            {"id": "e3", "name": "Chili Cook-off", "type": "PLOT_POINT", "description": "Annual disaster."}
        ],
        "scenes": [
            {"id": 1, "title": "Pilot", "description": "Dad naps.", "visualPrompt": "A man with a mustache naps on a beige sofa"},
            {"id": 2, "title": "The Remote", "description": "Nobody can find it.", "visualPrompt": "Two kids search"}
        ]
    })");
}

// A show as an imported archive may hold it: no scenes, no entities, no tagline.
Json bareShow() { return Json::parse(R"({"id": "17", "showTitle": "Empty Nest Egg", "setting": "A diner"})"); }

TEST(Prompts, StyleLine) {
    // This same style text appears verbatim inside the analyze prompt and the next-scene prompt
    // below.
    EXPECT_EQ(SITCOM_STYLE,
              "90s sitcom screenshot, multi-camera studio lighting, slightly grainy videotape quality, 4:3 aspect "
              "ratio");
}

TEST(Prompts, AnalyzePromptIsTheFullText) {
    // The prompt opens with a bare newline and ends right after the final newline, with no
    // trailing indent.
    const std::string expected =
        "\n"
        "      Analyze this image with forensic attention to detail. You are a 90s TV Network Executive adapting "
        "this SPECIFIC photo into a hit sitcom pilot.\n"
        "\n"
        "      CRITICAL INSTRUCTIONS:\n"
        "      1. IDENTIFY: Look at the specific people (hair, clothes, age, expression), objects, and room details. "
        "The sitcom MUST be about THESE specific visual elements.\n"
        "      2. WORLD MODEL (VISUAL ENTITIES): Extract 4-6 specific entities from the image:\n"
        "         - CHARACTERS: Give names to the people in the photo.\n"
        "         - OBJECTS: Key props visible in the photo (e.g. \"The Beige Sofa\", \"Vintage Lamp\").\n"
        "         - LOCATIONS: The specific room or setting name.\n"
        "      3. SCENE 1: The first scene MUST be an interpretation of the exact moment captured in the image.\n"
        "\n"
        "      OUTPUT REQUIREMENTS:\n"
        "      - Create a cheesy 90s show title and tagline based on the vibe.\n"
        "      - List the Visual Entities.\n"
        "      - Describe 4 scenes.\n"
        "      - VISUAL PROMPTS: These must be highly descriptive for an image generator. You MUST explicitly "
        "describe the physical appearance of the characters in EVERY prompt (e.g., \"a man with a mustache wearing "
        "a red sweater\") so they look consistent.\n"
        "      - STYLE: All visual prompts must include: \"90s sitcom screenshot, multi-camera studio lighting, "
        "slightly grainy videotape quality, 4:3 aspect ratio\".\n"
        "\n"
        "      OUTPUT JSON ONLY: {showTitle, tagline, setting, entities: [{id, name, type, description}], scenes: "
        "[{id, title, description, visualPrompt}]}.\n";
    EXPECT_EQ(analyzePrompt(), expected);
}

TEST(Prompts, EnrichmentPromptFromABible) {
    const Json bible = Json::parse(R"({
        "showTitle": "Full House Arrest", "tagline": "Home is where the parole is.",
        "setting": "A duplex",
        "entities": [{"id": "e1", "name": "Dad", "type": "CHARACTER", "description": "Says \"no\"."},
                     {"name": "Sofa", "id": "e2", "type": "OBJECT", "description": "Beige"}],
        "scenes": []
    })");
    // The entities are dumped compactly in each object's own key order (the second has name before
    // id), with inner quotes escaped. The tagline sits in parentheses after the quoted title.
    const std::string expected =
        "\n"
        "      You are the Head Writer for the sitcom \"Full House Arrest\" (Home is where the parole is.).\n"
        "\n"
        "      BASED ON THE SERIES BIBLE:\n"
        "      Characters/Objects: [{\"id\":\"e1\",\"name\":\"Dad\",\"type\":\"CHARACTER\",\"description\":\"Says "
        "\\\"no\\\".\"},{\"name\":\"Sofa\",\"id\":\"e2\",\"type\":\"OBJECT\",\"description\":\"Beige\"}]\n"
        "      Setting: A duplex\n"
        "\n"
        "      TASK:\n"
        "      Hallucinate 8-10 NEW abstract World Model entities to enrich the show's universe.\n"
        "      These should be creative additions that \"flesh out\" the world beyond what is just visible.\n"
        "\n"
        "      TYPES TO GENERATE:\n"
        "      - THEME: Recurring comedic themes (e.g. \"The struggle of technology\", \"Unresolved sexual "
        "tension\").\n"
        "      - PLOT_POINT: Specific story beats, tropes, or future episode ideas (e.g. \"The annual chili cook-off "
        "disaster\").\n"
        "      - PUNCHLINE: Signature catchphrases or recurring running gags specific to these characters.\n"
        "\n"
        "      OUTPUT JSON ONLY:\n"
        "      { \"newEntities\": [ { \"id\": \"unique_id\", \"name\": \"Short Name\", \"type\": \"THEME\" | "
        "\"PLOT_POINT\" | \"PUNCHLINE\", \"description\": \"Detailed context\" } ] }\n"
        "  ";
    EXPECT_EQ(enrichmentPrompt(bible), expected);

    // Absent fields render as the empty text.
    const std::string bare = enrichmentPrompt(Json::parse(R"({"showTitle": "X"})"));
    // An absent tagline leaves empty parentheses, and absent entities and setting leave nothing
    // after their labels.
    EXPECT_NE(bare.find("\n      You are the Head Writer for the sitcom \"X\" ().\n"), std::string::npos);
    EXPECT_NE(bare.find("\n      Characters/Objects: \n      Setting: \n"), std::string::npos);
}

TEST(Prompts, DreamTwistPromptWithThreePickedEntities) {
    const Json show = fullShow();
    // The picks are given out of list order (third, first, second) and appear in exactly that
    // order. The first pick's name also becomes the @ example in the rule line.
    const std::vector<Json> picked = {show["entities"][2], show["entities"][0], show["entities"][1]};
    // The first entity line follows the six-space indent, but later lines start at column zero
    // because the lines are joined with a bare newline.
    const std::string expected =
        "\n"
        "      You are the showrunner for \"Full House Arrest\".\n"
        "\n"
        "      PREVIOUS SCENE: The Remote - Nobody can find it.\n"
        "\n"
        "      AVAILABLE WORLD ENTITIES:\n"
        "      - Chili Cook-off (PLOT_POINT): Annual disaster.\n"
        "- Dad (CHARACTER): A man with a mustache in a red sweater.\n"
        "- The Beige Sofa (OBJECT): Lumpy, eternal.\n"
        "\n"
        "      TASK:\n"
        "      Dream up a plot twist or scene direction that logically follows the previous scene but FORCES a "
        "combination of the entities listed above.\n"
        "      Make it funny, specific, and chaotic.\n"
        "\n"
        "      CRITICAL RULE:\n"
        "      You MUST refer to the entities using the '@' symbol followed by their exact name (e.g. "
        "\"@Chili Cook-off\").\n"
        "      This is required for the script parser to link the database.\n"
        "\n"
        "      OUTPUT JSON ONLY: { \"instruction\": \"a short, punchy sentence describing what happens next\" }\n"
        "  ";
    EXPECT_EQ(dreamTwistPrompt(show, picked), expected);
}

TEST(Prompts, DreamTwistPromptWithNoScenesAndNoEntities) {
    // The seed does not matter here because the bare show has no entities to pick, so the output
    // is fixed.
    platform::Random random(7);
    const std::string expected =
        "\n"
        "      You are the showrunner for \"Empty Nest Egg\".\n"
        "\n"
        "      PREVIOUS SCENE: the cold open - \n"
        "\n"
        "      AVAILABLE WORLD ENTITIES:\n"
        "      \n"
        "\n"
        "      TASK:\n"
        "      Dream up a plot twist or scene direction that logically follows the previous scene but FORCES a "
        "combination of the entities listed above.\n"
        "      Make it funny, specific, and chaotic.\n"
        "\n"
        "      CRITICAL RULE:\n"
        "      You MUST refer to the entities using the '@' symbol followed by their exact name (e.g. "
        "\"@EntityName\").\n"
        "      This is required for the script parser to link the database.\n"
        "\n"
        "      OUTPUT JSON ONLY: { \"instruction\": \"a short, punchy sentence describing what happens next\" }\n"
        "  ";
    EXPECT_EQ(dreamTwistPrompt(bareShow(), random), expected);
}

TEST(Prompts, DreamTwistPromptTwoEntitiesAndANamelessFirstPick) {
    Json show = fullShow();
    show["scenes"] = Json::array();
    // The first pick has no name, so its line reads "-  (THEME)" and the @ example again falls
    // back to @EntityName.
    const std::vector<Json> picked = {Json::parse(R"({"type": "THEME", "description": "Pride"})"),
                                      show["entities"][0]};
    const std::string prompt = dreamTwistPrompt(show, picked);
    EXPECT_NE(prompt.find("\n      PREVIOUS SCENE: the cold open - \n"), std::string::npos);
    EXPECT_NE(prompt.find("\n      AVAILABLE WORLD ENTITIES:\n      -  (THEME): Pride\n- Dad (CHARACTER): A man with "
                          "a mustache in a red sweater.\n\n      TASK:\n"),
              std::string::npos);
    EXPECT_NE(prompt.find("(e.g. \"@EntityName\")"), std::string::npos);
}

TEST(Prompts, DreamPickIsAUniformShuffleOfACopyCappedAtThree) {
    const Json show = fullShow();
    // Two entities are added, giving five, so picks of three leave room for order and choice to
    // vary.
    Json five = show;
    five["entities"].push_back(Json{{"name", "Aunt"}, {"type", "CHARACTER"}, {"description", "d"}});
    five["entities"].push_back(Json{{"name", "Porch"}, {"type", "LOCATION"}, {"description", "d"}});
    const Json before = five;
    platform::Random random(42);
    std::map<std::string, int> firstCounts;
    std::set<std::string> orders;
    const int draws = 3000;
    for (int i = 0; i < draws; ++i) {
        const auto picked = pickDreamEntities(five, random);
        // Every draw from five entities returns exactly three.
        ASSERT_EQ(picked.size(), 3u);
        std::set<std::string> names;
        std::string order;
        for (const auto& e : picked) {
            names.insert(e["name"].get<std::string>());
            order += e["name"].get<std::string>() + "|";
        }
        EXPECT_EQ(names.size(), 3u);  // no entity twice
        ++firstCounts[picked[0]["name"].get<std::string>()];
        orders.insert(order);
    }
    EXPECT_EQ(five, before);  // the show's own list is untouched
    // All five entities must appear first at least once over the 3000 draws.
    ASSERT_EQ(firstCounts.size(), 5u);
    for (const auto& [name, count] : firstCounts) {
        // draws / 5 is 600, so each entity must lead between 451 and 749 times, about a uniform
        // share.
        EXPECT_GT(count, draws / 5 - 150) << name;
        EXPECT_LT(count, draws / 5 + 150) << name;
    }
    // 5 × 4 × 3 = 60 ordered triples, so every one must show up at least once.
    EXPECT_EQ(orders.size(), 60u);  // every ordered choice of 3 from 5 occurs

    EXPECT_EQ(pickDreamEntities(show, random).size(), 3u);
    Json two = show;
    // erase(2) removes the entity at index 2, leaving two entities and a pick of two.
    two["entities"].erase(2);
    EXPECT_EQ(pickDreamEntities(two, random).size(), 2u);
    EXPECT_TRUE(pickDreamEntities(bareShow(), random).empty());
    Json odd = show;
    odd["entities"] = "not a list";
    // An entities member that is not an array yields no picks rather than an error.
    EXPECT_TRUE(pickDreamEntities(odd, random).empty());
}

TEST(Prompts, NextScenePromptWithScenesAndEntities) {
    const std::string expected =
        "Based on the sitcom \"Full House Arrest\" (Tagline: Home is where the parole is.).\n"
        "\n"
        "      CONTEXT: The show features these specific visual characters: A man with a mustache naps on a beige "
        "sofa\n"
        "      WORLD MODEL ENTITIES (Use these exact descriptions if referenced):\n"
        "- @Dad (CHARACTER): A man with a mustache in a red sweater.\n"
        "- @The Beige Sofa (OBJECT): Lumpy, eternal.\n"
        "- @Chili Cook-off (PLOT_POINT): Annual disaster.\n"
        "\n"
        "      TASK: Generate the NEXT scene based on: \"@Dad loses the \"remote\" {again}\".\n"
        "      If the user used an @Mention (e.g. @Dad), refer to the Entity description above.\n"
        "\n"
        "      REQUIREMENTS:\n"
        "      1. Maintain character consistency. Describe them exactly as they appeared in previous prompts.\n"
        "      2. Visual Prompt must include \"90s sitcom screenshot, multi-camera studio lighting, slightly grainy "
        "videotape quality, 4:3 aspect ratio\".\n"
        "      3. OUTPUT JSON ONLY: { title, description, visualPrompt }.";
    EXPECT_EQ(nextScenePrompt(fullShow(), "@Dad loses the \"remote\" {again}"), expected);
}

TEST(Prompts, NextScenePromptWithNoScenesAndNoEntities) {
    const std::string expected =
        "Based on the sitcom \"Empty Nest Egg\" (Tagline: ).\n"
        "\n"
        "      CONTEXT: The show features these specific visual characters: \n"
        "      \n"
        "\n"
        "      TASK: Generate the NEXT scene based on: \"\".\n"
        "      If the user used an @Mention (e.g. @Dad), refer to the Entity description above.\n"
        "\n"
        "      REQUIREMENTS:\n"
        "      1. Maintain character consistency. Describe them exactly as they appeared in previous prompts.\n"
        "      2. Visual Prompt must include \"90s sitcom screenshot, multi-camera studio lighting, slightly grainy "
        "videotape quality, 4:3 aspect ratio\".\n"
        "      3. OUTPUT JSON ONLY: { title, description, visualPrompt }.";
    EXPECT_EQ(nextScenePrompt(bareShow(), ""), expected);

    // A first scene without a visual prompt gives an empty reference too.
    Json show = fullShow();
    // Only the first scene's visualPrompt is removed, which is enough to empty the reference.
    show["scenes"][0].erase("visualPrompt");
    EXPECT_NE(nextScenePrompt(show, "x").find("visual characters: \n      WORLD MODEL ENTITIES"), std::string::npos);
}

TEST(Prompts, EntityPromptWithAndWithoutExistingEntities) {
    const Json show = fullShow();
    const std::string expected =
        "\n"
        "      You are the creator of the sitcom \"Full House Arrest\" (Home is where the parole is.).\n"
        "\n"
        "      CONTEXT:\n"
        "      Setting: A cramped Chicago duplex, 1994\n"
        "      Existing Entities: Dad, The Beige Sofa, Chili Cook-off.\n"
        "\n"
        "      TASK:\n"
        "      Create ONE new random entity (Character, Prop, Location, Theme, or Plot Point) that would fit "
        "perfectly into this universe.\n"
        "      It should be funny, specific, or add depth to the show's lore.\n"
        "      Type must be one of: CHARACTER, OBJECT, LOCATION, THEME, PLOT_POINT, PUNCHLINE.\n"
        "\n"
        "      OUTPUT JSON ONLY: { name, type, description }\n"
        "  ";
    EXPECT_EQ(entityPrompt(show, show["entities"]), expected);

    const std::string empty = entityPrompt(bareShow(), Json::array());
    EXPECT_NE(empty.find("\n      You are the creator of the sitcom \"Empty Nest Egg\" ().\n"), std::string::npos);
    EXPECT_NE(empty.find("\n      Setting: A diner\n      Existing Entities: .\n"), std::string::npos);
    // A null entity list renders the same as an empty array.
    EXPECT_EQ(entityPrompt(bareShow(), Json()), empty);
}

// The types use uppercase names, and the bible's entity type enum allows only CHARACTER, OBJECT
// and LOCATION.
TEST(Schemas, SeriesBibleKeysInOrder) {
    const Json expected = Json::parse(R"({
        "type": "OBJECT",
        "properties": {
            "showTitle": {"type": "STRING"},
            "tagline": {"type": "STRING"},
            "setting": {"type": "STRING"},
            "entities": {"type": "ARRAY", "items": {
                "type": "OBJECT",
                "properties": {
                    "id": {"type": "STRING"},
                    "name": {"type": "STRING"},
                    "type": {"type": "STRING", "enum": ["CHARACTER", "OBJECT", "LOCATION"]},
                    "description": {"type": "STRING"}
                },
                "required": ["id", "name", "type", "description"]}},
            "scenes": {"type": "ARRAY", "items": {
                "type": "OBJECT",
                "properties": {
                    "id": {"type": "INTEGER"},
                    "title": {"type": "STRING"},
                    "description": {"type": "STRING"},
                    "visualPrompt": {"type": "STRING"}
                },
                "required": ["id", "title", "description", "visualPrompt"]}}
        },
        "required": ["showTitle", "tagline", "setting", "entities", "scenes"]
    })");
    // Compared as text so that key order counts.
    EXPECT_EQ(seriesBibleSchema().dump(), expected.dump());
}

TEST(Schemas, TheOtherFourKeysInOrder) {
    // The enrichment enum matches the three types the enrichment prompt asks for, and the entity
    // schema lists the six types named in the entity prompt.
    EXPECT_EQ(enrichmentSchema().dump(),
              R"({"type":"OBJECT","properties":{"newEntities":{"type":"ARRAY","items":{"type":"OBJECT",)"
              R"("properties":{"id":{"type":"STRING"},"name":{"type":"STRING"},"type":{"type":"STRING",)"
              R"("enum":["THEME","PLOT_POINT","PUNCHLINE"]},"description":{"type":"STRING"}},)"
              R"("required":["id","name","type","description"]}}}})");
    EXPECT_EQ(sceneSchema().dump(),
              R"({"type":"OBJECT","properties":{"title":{"type":"STRING"},"description":{"type":"STRING"},)"
              R"("visualPrompt":{"type":"STRING"}},"required":["title","description","visualPrompt"]})");
    EXPECT_EQ(dreamSchema().dump(),
              R"({"type":"OBJECT","properties":{"instruction":{"type":"STRING"}},"required":["instruction"]})");
    EXPECT_EQ(entitySchema().dump(),
              R"({"type":"OBJECT","properties":{"name":{"type":"STRING"},"type":{"type":"STRING","enum":)"
              R"(["CHARACTER","OBJECT","LOCATION","THEME","PLOT_POINT","PUNCHLINE"]},"description":)"
              R"({"type":"STRING"}},"required":["name","type","description"]})");
}

}  // namespace
}  // namespace reelwright::generation
