// The procedural writer, driven by the studio's own prompt texts over the chat route.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "generation/prompts.h"
#include "sim_client.h"

namespace reelwright::sim_test {
namespace {

using fakes::SimProcess;

const std::string kStyle(generation::SITCOM_STYLE);

// Each test gets its own simulated process, started in SetUp, and reaches the writer only through
// ask().
class SimWriterTest : public ::testing::Test {
protected:
    void SetUp() override { sim.start(); }

    // Posts one chat completion and returns the reply's text parsed as JSON. A photo travels as a
    // BMP data URL made from its base64; an empty photo sends an empty image string instead. The
    // status and parse checks are EXPECT, not ASSERT, so a bad reply still returns and later field
    // checks report what is missing.
    Json ask(const std::string& model, const std::string& prompt, const std::string& photo = {}) {
        SimClient client(sim);
        Reply r = client.post("/v1/chat/completions",
                              chatBody(model, prompt, photo.empty() ? "" : "data:image/bmp;base64," + base64(photo)));
        EXPECT_EQ(r.status, 200) << r.raw;
        // Parsing with no callback and exceptions off gives a discarded value instead of throwing,
        // so a reply that is not JSON fails the next check rather than ending the test.
        Json parsed = Json::parse(chatText(r), nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << chatText(r);
        return parsed;
    }

    SimProcess sim;
};

// The field must be present, a string and non-empty. ASSERT in a void helper returns only from the
// helper, so the calling test goes on after a failure here.
void expectText(const Json& j, const char* field) {
    ASSERT_TRUE(j.contains(field)) << field << " in " << j.dump();
    ASSERT_TRUE(j[field].is_string()) << field;
    EXPECT_FALSE(j[field].get<std::string>().empty()) << field;
}

// Runs the writer's steps in order, each fed the output of the one before: the photo becomes a
// bible, the bible is enriched, three entities drive a dream twist, its instruction becomes the
// next scene, and a last prompt invents one more entity.
TEST_F(SimWriterTest, WritesAWholePilotFromTheStudiosOwnPrompts) {
    std::string photo = makeBmp(64, 48, 0xC81E28, 0x1E2A60);
    Json bible = ask("quorvel/vision", generation::analyzePrompt(), photo);
    for (const char* f : {"showTitle", "tagline", "setting"}) expectText(bible, f);
    ASSERT_TRUE(bible["entities"].is_array());
    // Between four and six bible entities, both ends included.
    EXPECT_GE(bible["entities"].size(), 4u);
    EXPECT_LE(bible["entities"].size(), 6u);
    std::set<std::string> types, ids;
    for (const auto& e : bible["entities"]) {
        for (const char* f : {"id", "name", "type", "description"}) expectText(e, f);
        types.insert(e["type"].get<std::string>());
        ids.insert(e["id"].get<std::string>());
    }
    // The set of ids is as large as the list only when no id repeats.
    EXPECT_EQ(ids.size(), bible["entities"].size()) << "entity ids are unique";
    // Set equality means all three types occur at least once and no other type occurs in the
    // bible.
    EXPECT_EQ(types, (std::set<std::string>{"CHARACTER", "OBJECT", "LOCATION"}));
    ASSERT_EQ(bible["scenes"].size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const Json& s = bible["scenes"][i];
        // Scene ids count from 1 in list order: scenes 0 to 3 carry ids 1 to 4.
        EXPECT_EQ(s["id"], static_cast<int>(i) + 1);
        for (const char* f : {"title", "description", "visualPrompt"}) expectText(s, f);
        EXPECT_NE(s["visualPrompt"].get<std::string>().find(kStyle), std::string::npos) << "scene " << i;
    }
    // Every visual prompt describes the characters by name.
    std::string firstCharacter = bible["entities"][0]["name"];
    // The first name is the text before the first space, so "Dana Wells" gives "Dana"; a name
    // without a space is kept whole, since find gives npos and substr(0, npos) takes everything.
    std::string firstName = firstCharacter.substr(0, firstCharacter.find(' '));
    for (const auto& s : bible["scenes"])
        EXPECT_NE(s["visualPrompt"].get<std::string>().find(firstName), std::string::npos);

    Json enrichment = ask("quorvel/text", generation::enrichmentPrompt(bible));
    ASSERT_TRUE(enrichment["newEntities"].is_array());
    EXPECT_GE(enrichment["newEntities"].size(), 8u);
    EXPECT_LE(enrichment["newEntities"].size(), 10u);
    for (const auto& e : enrichment["newEntities"]) {
        for (const char* f : {"id", "name", "type", "description"}) expectText(e, f);
        std::string t = e["type"];
        EXPECT_TRUE(t == "THEME" || t == "PLOT_POINT" || t == "PUNCHLINE") << t;
        // The set holds the bible's ids collected above, so any reuse of one of them fails here.
        EXPECT_FALSE(ids.count(e["id"])) << "enrichment ids do not collide with the bible's";
    }

    // Enrichment entities are appended after the bible's, and the bible has at least four, so the
    // three picked entities are always the bible's first three.
    Json show = bible;
    for (const auto& e : enrichment["newEntities"]) show["entities"].push_back(e);
    std::vector<Json> picked = {show["entities"][0], show["entities"][1], show["entities"][2]};
    Json dream = ask("quorvel/text", generation::dreamTwistPrompt(show, picked));
    expectText(dream, "instruction");
    std::string instruction = dream["instruction"];
    // Each picked entity must be named in the instruction as "@" followed by its full name.
    for (const auto& e : picked)
        EXPECT_NE(instruction.find("@" + e["name"].get<std::string>()), std::string::npos)
            << instruction << " names " << e["name"];

    Json scene = ask("quorvel/text", generation::nextScenePrompt(show, instruction));
    for (const char* f : {"title", "description", "visualPrompt"}) expectText(scene, f);
    EXPECT_NE(scene["visualPrompt"].get<std::string>().find(kStyle), std::string::npos);
    // The scene follows the instruction: it tells what the instruction asked, without the @ marks.
    std::string plain = instruction;
    // Erase-remove drops every '@', so "@Dana hides the @Lamp" becomes "Dana hides the Lamp".
    // substr(0, 40) keeps the whole text when it is shorter than 40 characters.
    plain.erase(std::remove(plain.begin(), plain.end(), '@'), plain.end());
    EXPECT_NE(scene["description"].get<std::string>().find(plain.substr(0, 40)), std::string::npos)
        << scene["description"] << " vs " << plain;

    // The prompt is given the full list, enrichment included, so the invented name must differ
    // from every name so far.
    Json entity = ask("quorvel/text", generation::entityPrompt(show, show["entities"]));
    for (const char* f : {"name", "type", "description"}) expectText(entity, f);
    static const std::set<std::string> allTypes = {"CHARACTER", "OBJECT", "LOCATION", "THEME", "PLOT_POINT", "PUNCHLINE"};
    EXPECT_TRUE(allTypes.count(entity["type"]));
    for (const auto& e : show["entities"]) EXPECT_NE(entity["name"], e["name"]) << "the new entity is new";
}

// The writer must be deterministic: the same photo gives an equal bible, a different palette a
// different one, and the same scene prompt the same scene.
TEST_F(SimWriterTest, TheSameInputGivesTheSameOutputAndAnotherPhotoAnotherShow) {
    std::string warm = makeBmp(64, 48, 0xE0B030, 0xD06020);
    std::string cold = makeBmp(64, 48, 0x102040, 0x204060);
    Json a = ask("quorvel/vision", generation::analyzePrompt(), warm);
    Json b = ask("quorvel/vision", generation::analyzePrompt(), warm);
    Json c = ask("quorvel/vision", generation::analyzePrompt(), cold);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    Json show = a;
    EXPECT_EQ(ask("quorvel/text", generation::nextScenePrompt(show, "Everyone dances")),
              ask("quorvel/text", generation::nextScenePrompt(show, "Everyone dances")));
}

// Each case is a two-tone photo. The dumped bible must contain at least one of the case's colour
// words, and for the two cases that give a setting word, the setting must contain it as well. An
// empty setting word skips that check.
TEST_F(SimWriterTest, ReadsThePhotosPaletteAndBrightness) {
    struct Case {
        unsigned left, right;
        std::vector<std::string> colourWords;  // at least one must appear in the bible
        std::string settingWord;
    };
    std::vector<Case> cases = {
        {0xCC1F29, 0xCC1F29, {"cherry red", "burgundy"}, ""},
        {0x1A8587, 0x1A8587, {"teal", "turquoise"}, ""},
        {0x0A0A0C, 0x141416, {"jet black", "charcoal grey"}, "diner"},
        {0xF8F8F6, 0xF0F0EE, {"snow white", "cream"}, "loft"},
    };
    for (const auto& c : cases) {
        Json bible = ask("quorvel/vision", generation::analyzePrompt(), makeBmp(80, 60, c.left, c.right));
        std::string text = bible.dump();
        bool found = false;
        // The || stops looking once a word has been found.
        for (const auto& w : c.colourWords) found = found || text.find(w) != std::string::npos;
        EXPECT_TRUE(found) << std::hex << c.left << ": " << bible["scenes"][0]["visualPrompt"];
        if (!c.settingWord.empty()) {
            EXPECT_NE(bible["setting"].get<std::string>().find(c.settingWord), std::string::npos)
                << std::hex << c.left << ": " << bible["setting"];
        }
    }
}

// "an olive sofa", never "a olive sofa": photos whose colours begin with a vowel sound.
TEST_F(SimWriterTest, ArticlesFitTheWordsThatFollowThem) {
    // "an hour" is right; "an" before any other consonant is not.
    const std::regex wrong(R"(\b[Aa] [aeiouAEIOU]|\b[Aa]n [^aeiouhAEIOUH\W])");
    // Each photo's bible, and an entity written from it, are checked for the article mistakes the
    // regex above matches. "a" before any vowel letter is flagged. "an" is flagged before a word
    // character that is neither a vowel nor h, so "an" before a space or punctuation passes.
    for (unsigned colour : {0x767530u, 0x738735u, 0xFAC299u, 0xCC1F29u}) {  // olive, avocado, peach, cherry
        std::string photo = makeBmp(80, 60, colour, colour);
        Json bible = ask("quorvel/vision", generation::analyzePrompt(), photo);
        Json entity = ask("quorvel/text", generation::entityPrompt(bible, bible["entities"]));
        for (const Json* j : {&bible, &entity}) {
            std::string text = j->dump();
            std::smatch m;
            // On a hit, m.str() shows the offending words in the failure message.
            EXPECT_FALSE(std::regex_search(text, m, wrong)) << std::hex << colour << ": \"" << m.str() << "\" in " << text;
        }
    }
}

// Bytes that do not decode as an image, and a request with no photo at all, must both still come
// back with four scenes.
TEST_F(SimWriterTest, APhotoThatDoesNotDecodeStillGetsABible) {
    Json bible = ask("quorvel/vision", generation::analyzePrompt(), "not an image at all");
    EXPECT_EQ(bible["scenes"].size(), 4u);
    // With no photo argument, ask sends an empty image string.
    Json none = ask("quorvel/vision", generation::analyzePrompt());
    EXPECT_EQ(none["scenes"].size(), 4u);
}

// An empty show gives an instruction with no "@" marks. An instruction with quotation marks must
// come back inside the description unchanged, so the quotes have to survive being put into JSON
// and read back.
TEST_F(SimWriterTest, ADreamWithoutEntitiesAndASceneWithoutMentionsStillAnswer) {
    Json show = {{"showTitle", "Empty House"}, {"tagline", "Nobody home."}, {"setting", "A void"},
                 {"entities", Json::array()}, {"scenes", Json::array()}};
    Json dream = ask("quorvel/text", generation::dreamTwistPrompt(show, std::vector<Json>{}));
    expectText(dream, "instruction");
    EXPECT_EQ(dream["instruction"].get<std::string>().find('@'), std::string::npos);
    Json scene = ask("quorvel/text", generation::nextScenePrompt(show, "The fridge starts talking \"loudly\""));
    expectText(scene, "title");
    EXPECT_NE(scene["description"].get<std::string>().find("The fridge starts talking \"loudly\""), std::string::npos);
}

// The first call sends chatBody's body as built, and its text must parse as an object with a text
// "reply". The second call drops response_format and resets the first message's text, and must
// come back as plain text that contains the prompt.
TEST_F(SimWriterTest, OtherPromptsGetAPlainAnswerOrAJsonWrapperInJsonMode) {
    SimClient client(sim);
    Json body = chatBody("quorvel/text", "What's up?");
    Reply json = client.post("/v1/chat/completions", body);
    ASSERT_EQ(json.status, 200);
    // This parse throws on text that is not JSON, which fails the test.
    Json parsed = Json::parse(chatText(json));
    EXPECT_TRUE(parsed["reply"].is_string());
    body.erase("response_format");
    body["messages"][0]["content"] = "What's up?";
    Reply plain = client.post("/v1/chat/completions", body);
    ASSERT_EQ(plain.status, 200);
    EXPECT_NE(chatText(plain).find("What's up?"), std::string::npos);
    // Even the plain answer keeps the chat-completion shape: the object type, and an assistant
    // message in the first choice.
    EXPECT_EQ(plain.body["object"], "chat.completion");
    EXPECT_EQ(plain.body["choices"][0]["message"]["role"], "assistant");
}

// Each case is a model, extra headers, the expected status and the expected error code. Video is
// refused whether it is named directly or asked for through the intent header. Speech answers 503.
// A text cluster model is refused without a cluster header and accepted with one. A vision cluster
// model is refused even with one.
TEST_F(SimWriterTest, ChatRefusesClassesItCannotCarry) {
    SimClient client(sim);
    struct Case {
        std::string model;
        httplib::Headers extra;
        int status;
        std::string code;
    };
    for (const Case& c : std::vector<Case>{
             {"quorvel/video", {}, 409, "class_carrier_unsupported"},
             {"quorvel/auto", {{"quorvel-intent", "video"}}, 409, "class_carrier_unsupported"},
             {"quorvel/speech", {}, 503, "runtime_model_missing"},
             {"quorvel/text.cluster", {}, 409, "cluster_unbound"},
             {"quorvel/vision.cluster", {{"quorvel-cluster", "den"}}, 409, "cluster_class_unsupported"},
             {"quorvel/text.cluster", {{"quorvel-cluster", "den"}}, 200, ""},
         }) {
        // Goes through client.http() so that each case's extra headers are sent with the request.
        auto r = client.http().Post("/v1/chat/completions", c.extra, chatBody(c.model, "hello").dump(),
                                    "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << c.model;
        // The error code is checked only on refusals; the accepted case has no code to compare.
        if (c.status != 200) {
            EXPECT_EQ(Json::parse(r->body)["error"]["code"], c.code) << c.model;
        }
    }
}

}  // namespace
}  // namespace reelwright::sim_test
