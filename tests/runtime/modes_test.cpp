/*
 * Table-driven tests pin down the mode-identifier vocabulary. They cover how parseModeId turns
 * free text into a class, a disposition and a canonical id, how composeModeId rebuilds ids, which
 * strings count as runtime ids, and how pinClassFromTask fills a class from a task. They also
 * cover which classes are cluster capable, the name, role and class tables for tasks and roles,
 * and the ModelInfo JSON round trip. Each row runs through the function under test, and every
 * field of the result is compared, so each row serves as a worked example of a rule.
 */
#include "runtime/modes.h"

#include <gtest/gtest.h>

namespace reelwright::runtime {
namespace {

// One expected parse: the input text (nullopt models a missing value), the class the parser should
// find, the disposition it settles on, the canonical id it rebuilds, and the fellBack flag it
// should report.
struct ParseCase {
    std::optional<std::string> text;
    std::optional<std::string> cls;
    std::string disposition;
    std::string id;
    bool fellBack;
};

TEST(ParseModeId, WorkedIdentifiers) {
    // Rows read as input, class, disposition, id, fellBack. An auto disposition is dropped from
    // the id, so vision plus auto gives quorvel/vision. A suffix after a colon is an alias that
    // replaces any dotted disposition: text.deep:floor ends as text.cheap. An unknown disposition
    // keeps the class but sets fellBack. An unknown alias such as bogus falls to auto without
    // fellBack. Missing, empty or blank text falls back to quorvel/auto. Both the quorvel- prefix
    // and no prefix at all are accepted.
    const std::vector<ParseCase> cases = {
        {std::nullopt, std::nullopt, "auto", "quorvel/auto", true},
        {"", std::nullopt, "auto", "quorvel/auto", true},
        {"   ", std::nullopt, "auto", "quorvel/auto", true},
        {"Quorvel/Runtime", std::nullopt, "auto", "quorvel/auto", false},
        {"quorvel", std::nullopt, "auto", "quorvel/auto", false},
        {"quorvel/", std::nullopt, "auto", "quorvel/auto", false},
        {"quorvel/vision", "vision", "auto", "quorvel/vision", false},
        {"quorvel/vision.fast", "vision", "fast", "quorvel/vision.fast", false},
        {"quorvel/vision.bogus", "vision", "auto", "quorvel/vision", true},
        {"quorvel/deep", std::nullopt, "deep", "quorvel/deep", false},
        {"quorvel/deep.text", std::nullopt, "deep", "quorvel/deep", true},
        {"quorvel/foo", std::nullopt, "auto", "quorvel/auto", true},
        {"quorvel/text:nitro", "text", "fast", "quorvel/text.fast", false},
        {"quorvel/text.deep:floor", "text", "cheap", "quorvel/text.cheap", false},
        {"quorvel/text:bogus", "text", "auto", "quorvel/text", false},
        {"quorvel-image.cheap", "image", "cheap", "quorvel/image.cheap", false},
        {"vision.local", "vision", "local", "quorvel/vision.local", false},
        // Beyond the worked table: aliases on a bare disposition, padding and case.
        {"  QUORVEL/Judge.Fusion  ", "judge", "fusion", "quorvel/judge.fusion", false},
        {"quorvel/auto:fused", std::nullopt, "fusion", "quorvel/fusion", false},
        {"quorvel/foo:race", std::nullopt, "auto", "quorvel/auto", true},
        {"quorvel/cluster:local", std::nullopt, "local", "quorvel/local", false},
        {"quorvel/video.cluster", "video", "cluster", "quorvel/video.cluster", false},
        {"quorvel-", std::nullopt, "auto", "quorvel/auto", true},
    };
    for (const auto& c : cases) {
        // One test runs every row, so each failure is labelled with its input, or with (absent)
        // when the optional is empty.
        SCOPED_TRACE(c.text.value_or("(absent)"));
        const ModeParse parse = parseModeId(c.text);
        EXPECT_EQ(parse.cls, c.cls);
        EXPECT_EQ(parse.disposition, c.disposition);
        EXPECT_EQ(parse.id, c.id);
        EXPECT_EQ(parse.fellBack, c.fellBack);
    }
}

// An auto disposition is omitted after a class. Without a class, the disposition is written alone,
// even when it is auto.
TEST(ComposeModeId, ClassAndDisposition) {
    EXPECT_EQ(composeModeId(std::string("vision"), "auto"), "quorvel/vision");
    EXPECT_EQ(composeModeId(std::string("vision"), "deep"), "quorvel/vision.deep");
    EXPECT_EQ(composeModeId(std::nullopt, "auto"), "quorvel/auto");
    EXPECT_EQ(composeModeId(std::nullopt, "cluster"), "quorvel/cluster");
}

TEST(IsRuntimeModeId, PrefixesAfterTrimAndCase) {
    // Text is trimmed and lowercased before the check. The prefix must open the string and be
    // either alone or followed by / or -, so quorvelx, custom:quorvel/x and openrouter/quorvel/x
    // are rejected.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"quorvel", true},         {" Quorvel/vision ", true}, {"QUORVEL-image", true},
        {"quorvel/", true},        {"quorvelx", false},        {"gpt-5", false},
        {"", false},               {"custom:quorvel/x", false}, {"openrouter/quorvel/x", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(isRuntimeModeId(text), expected) << text;
}

TEST(PinClassFromTask, FillsTheTaskClassOnlyWhenNoneIsNamed) {
    struct Case {
        std::string id;
        StoryOperation task;
        bool autoClass;
        std::optional<std::string> cls;
        std::string disposition;
        std::string result;
        bool fellBack;
    };
    // The task's class is filled in only when autoClass is true and the id names no class.
    // quorvel/text for generateImage keeps text, and autoClass false leaves the class absent. An
    // unknown disposition such as foo still gets the task's class (video) but resolves to auto
    // with fellBack set.
    const std::vector<Case> cases = {
        {"quorvel/auto", StoryOperation::analyze, true, "vision", "auto", "quorvel/vision", false},
        {"quorvel/auto", StoryOperation::analyze, false, std::nullopt, "auto", "quorvel/auto", false},
        {"quorvel/deep", StoryOperation::generateImage, true, "image", "deep", "quorvel/image.deep", false},
        {"quorvel/cluster", StoryOperation::dream, true, "text", "cluster", "quorvel/text.cluster", false},
        {"quorvel/text", StoryOperation::generateImage, true, "text", "auto", "quorvel/text", false},
        {"quorvel/foo", StoryOperation::generateVideo, true, "video", "auto", "quorvel/video", true},
        {"quorvel/fast", StoryOperation::generateEntity, true, "text", "fast", "quorvel/text.fast", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + " " + std::string(storyOperationName(c.task)));
        const ModeParse parse = pinClassFromTask(c.id, c.task, c.autoClass);
        EXPECT_EQ(parse.cls, c.cls);
        EXPECT_EQ(parse.disposition, c.disposition);
        EXPECT_EQ(parse.id, c.result);
        EXPECT_EQ(parse.fellBack, c.fellBack);
    }
}

// Every class in RUNTIME_CLASSES except these four must report true. An absent class, an empty
// class and a name outside the list (detect) also count as capable.
TEST(ClusterCapable, FourClassesAreExcluded) {
    for (std::string_view cls : RUNTIME_CLASSES) {
        const bool excluded = cls == "vision" || cls == "perception" || cls == "transcribe" || cls == "embed";
        EXPECT_EQ(clusterCapable(std::string(cls)), !excluded) << cls;
    }
    EXPECT_TRUE(clusterCapable(std::nullopt));
    EXPECT_TRUE(clusterCapable(std::string()));
    EXPECT_TRUE(clusterCapable(std::string("detect")));
}

TEST(Vocabulary, TaskRolesAndClassesAndNames) {
    // Each row ties a task to its name, role and class. Names must round trip through
    // storyOperationFromName, and the three writing tasks share Role::WRITE and the text class.
    const std::vector<std::tuple<StoryOperation, std::string, Role, std::string>> rows = {
        {StoryOperation::analyze, "analyze", Role::ANALYZE, "vision"},
        {StoryOperation::nextScene, "nextScene", Role::WRITE, "text"},
        {StoryOperation::dream, "dream", Role::WRITE, "text"},
        {StoryOperation::generateEntity, "generateEntity", Role::WRITE, "text"},
        {StoryOperation::generateImage, "generateImage", Role::IMAGE, "image"},
        {StoryOperation::generateVideo, "generateVideo", Role::VIDEO, "video"},
    };
    for (const auto& [op, name, role, cls] : rows) {
        EXPECT_EQ(storyOperationName(op), name);
        EXPECT_EQ(storyOperationFromName(name), op);
        EXPECT_EQ(taskRole(op), role) << name;
        EXPECT_EQ(taskClass(op), cls) << name;
    }
    // Name lookups are case-sensitive. Analyze and write find nothing, although analyze and WRITE
    // do.
    EXPECT_EQ(storyOperationFromName("Analyze"), std::nullopt);

    const std::vector<std::tuple<Role, std::string, std::string>> roles = {
        {Role::ANALYZE, "ANALYZE", "vision"},
        {Role::WRITE, "WRITE", "text"},
        {Role::IMAGE, "IMAGE", "image"},
        {Role::VIDEO, "VIDEO", "video"},
    };
    for (const auto& [role, name, cls] : roles) {
        EXPECT_EQ(roleName(role), name);
        EXPECT_EQ(roleFromName(name), role);
        EXPECT_EQ(roleClass(role), cls);
    }
    EXPECT_EQ(roleFromName("write"), std::nullopt);
    EXPECT_EQ(dispositionDescription("fast"), "Ready models only — never waits for a load.");
    EXPECT_EQ(dispositionDescription("cluster"), "One cluster node, exclusively — no race, no substitute.");
    // dispositionDescription has no entry for an alias: nitro yields nullopt even though the
    // parser maps nitro to fast.
    EXPECT_EQ(dispositionDescription("nitro"), std::nullopt);
}

// Every field is set, including the optional runtime details, so the round trip covers each key.
// Roles are serialized by name, and re-encoding the decoded JSON must give the same JSON.
TEST(ModelInfoJson, RoundTripKeepsEveryField) {
    ModelInfo model;
    model.id = "quorvel/vision.deep";
    model.name = "Vision Deep";
    model.provider = "quorvel";
    model.roles = {Role::ANALYZE, Role::WRITE};
    model.capabilities = {"text", "json"};
    model.contextWindow = 4096;
    model.maxOutputTokens = 512;
    model.description = "d";
    model.badge = "Runtime Mode";
    model.wireFormat = "anthropic";
    model.isFree = true;
    model.reasoning = false;
    model.pricing = Pricing{10, 50.5};
    RuntimeModeDetails details;
    details.cls = "vision";
    details.disposition = "deep";
    details.accepts = std::vector<std::string>{"text", "image"};
    details.produces = "text";
    details.endpoints = std::vector<std::string>{"chat"};
    details.availability = "admittable";
    details.discovered = true;
    details.chatCarrier = true;
    details.routes = Json::array({Json{{"path", "/v1/images/generations"}}});
    model.quorvel = details;

    const Json json = modelInfoToJson(model);
    EXPECT_EQ(json["roles"], Json::array({"ANALYZE", "WRITE"}));
    EXPECT_TRUE(json["quorvel"]["why"].is_null());
    EXPECT_EQ(modelInfoToJson(modelInfoFromJson(json)), json);

    // A model with only an id and a provider shows that unset optional fields are omitted from the
    // JSON, not written as null.
    ModelInfo bare;
    bare.id = "gpt-5";
    bare.provider = "openai";
    const Json bareJson = modelInfoToJson(bare);
    EXPECT_FALSE(bareJson.contains("quorvel"));
    EXPECT_FALSE(bareJson.contains("contextWindow"));
    EXPECT_FALSE(bareJson.contains("pricing"));
}

}  // namespace
}  // namespace reelwright::runtime
