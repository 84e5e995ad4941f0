#include "studio/library_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "fakes/temp_dir.h"
#include "platform/base64.h"
#include "platform/database.h"
#include "studio/media_check.h"
#include "studio/records.h"

namespace reelwright::studio {
namespace {

using platform::Database;
using platform::DatabaseError;
using platform::SecretBox;
using testing::TempDir;

const std::string MASTER_KEY(32, 'm');

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every byte the stores keep on disk: the database files with their WAL and the key-value files.
std::string allStoredBytes(const std::filesystem::path& dir) {
    std::string bytes;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_regular_file()) bytes += readAll(entry.path());
    }
    return bytes;
}

std::string pngBytes(int seed, std::size_t size = 3000) {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    for (std::size_t i = 0; bytes.size() < size; ++i) bytes.push_back(static_cast<char>((i * 31 + seed * 7) & 0xFF));
    return bytes;
}

std::string stillUrl(int seed) { return platform::makeDataUrl("image/png", pngBytes(seed)); }

Json sampleShow(const std::string& id, double timestamp) {
    Json show = Json::object();
    show["showTitle"] = "Full House Party";
    show["tagline"] = "One photo, eight laughs.";
    show["setting"] = "A suburban kitchen";
    show["modelExtra"] = {{"mood", "warm"}, {"n", 1.5}};
    show["id"] = id;
    show["timestamp"] = timestamp;
    show["originalImage"] = platform::base64Encode(std::string("\xff\xd8\xff\xe0 jpeg photo bytes", 21));
    show["entities"] = Json::parse(R"([{"id":"e1","name":"Dad","type":"CHARACTER","description":"tall"}])");
    show["scenes"] = Json::array();
    show["scenes"].push_back({{"id", 1700000000000}, {"title", "Pilot"}, {"description", "d"}, {"visualPrompt", "v"},
                              {"imageUrl", stillUrl(1)}, {"videoUrl", platform::makeDataUrl("video/mp4", std::string("\0\0\0\x18" "ftypmp42 clip", 17))},
                              {"videoStatus", "completed"}});
    show["scenes"].push_back({{"id", 1700000000001.5}, {"title", "Not drawn yet"}, {"imageUrl", ""}});
    show["scenes"].push_back({{"title", "Lost"}, {"id", 1700000000002}, {"imageUrl", PLACEHOLDER_STILL}});
    return show;
}

int count(Database& db, const char* sql) {
    auto statement = db.prepare(sql);
    statement.step();
    return static_cast<int>(statement.integer(0));
}

class LibraryStoreTest : public ::testing::Test {
protected:
    TempDir dir;
    std::shared_ptr<SecretBox> box = std::make_shared<SecretBox>(MASTER_KEY);
    LibraryStore store{dir.path(), box};
};

TEST_F(LibraryStoreTest, AFirstStartGivesAnEmptyLibraryAndTheDefaults) {
    EXPECT_TRUE(store.loadLibrary().empty());
    EXPECT_EQ(store.loadSettings().dump(),
              R"({"provider":"gemini","videoProvider":"veo","autoRoute":true,"modelPrefs":{},"customProviders":[],)"
              R"("quorvel":{"enabled":true,"baseUrl":"http://127.0.0.1:8088/v1","apiKey":"dv-basic",)"
              R"("disposition":"auto","autoClass":true,"useNativeRoutes":true,"persistCluster":false,)"
              R"("health":"unknown"}})");
    Database db(store.databaseFile());
    EXPECT_EQ(db.userVersion(), DATABASE_VERSION);
    EXPECT_EQ(store.databaseFile(), dir.path() / "Reelwright_DB");
}

TEST_F(LibraryStoreTest, AShowReadBackIsTheShowSaved) {
    Json show = sampleShow("abc123xyz", 1700000000000);
    store.saveShow(show);
    auto expanded = store.loadShow("abc123xyz", MediaForm::Expanded);
    ASSERT_TRUE(expanded);
    EXPECT_EQ(expanded->dump(), show.dump());
    EXPECT_EQ(store.loadLibrary(MediaForm::Expanded).at(0).dump(), show.dump());

    // Held by reference: the photo, the still and the clip; no still and the placeholder stay inline.
    Json held = *store.loadShow("abc123xyz");
    auto photo = referencedHash(held["originalImage"].get<std::string>());
    auto still = referencedHash(held["scenes"][0]["imageUrl"].get<std::string>());
    auto clip = referencedHash(held["scenes"][0]["videoUrl"].get<std::string>());
    ASSERT_TRUE(photo && still && clip);
    EXPECT_EQ(held["scenes"][1]["imageUrl"], "");
    EXPECT_EQ(held["scenes"][2]["imageUrl"], PLACEHOLDER_STILL);
    EXPECT_EQ(held["showTitle"], show["showTitle"]);

    auto media = store.readMedia(*still);
    ASSERT_TRUE(media);
    EXPECT_EQ(media->mediaType, "image/png");
    EXPECT_EQ(media->bytes, pngBytes(1));
    EXPECT_EQ(store.readMedia(*photo)->mediaType, "image/jpeg");
    EXPECT_EQ(store.readMedia(*clip)->bytes, std::string("\0\0\0\x18" "ftypmp42 clip", 17));
    EXPECT_EQ(store.readMedia(std::string(64, '0')), std::nullopt);

    EXPECT_EQ(store.expandReference(held["scenes"][0]["imageUrl"].get<std::string>()), stillUrl(1));
    EXPECT_EQ(store.expandReference("https://cdn.example/s.png"), std::nullopt);
    EXPECT_EQ(store.expandMedia(held).dump(), show.dump());

    // Saving the show as held (with references) keeps it whole.
    store.saveShow(held);
    EXPECT_EQ(store.loadShow("abc123xyz", MediaForm::Expanded)->dump(), show.dump());

    // An address elsewhere is never kept as a still or a clip: the page loads nothing from elsewhere.
    Json addressed = show;
    addressed["scenes"][1]["imageUrl"] = "https://cdn.example/s.png";
    addressed["scenes"][1]["videoUrl"] = "http://127.0.0.1:19229/x.mp4";
    store.saveShow(addressed);
    Json kept = *store.loadShow("abc123xyz", MediaForm::Expanded);
    EXPECT_EQ(kept["scenes"][1]["imageUrl"], PLACEHOLDER_STILL);
    EXPECT_FALSE(kept["scenes"][1].contains("videoUrl"));
    EXPECT_EQ(kept["scenes"][1]["videoError"], CLIP_OUTSIDE_MESSAGE);
}

TEST_F(LibraryStoreTest, TextThatWouldNotRebuildExactlyStaysInline) {
    Json show = sampleShow("s1", 1);
    const std::string inlineTexts[] = {
        "DATA:image/png;base64,iVBORw0KGgo=",  // scheme in capitals
        "data:image/png;BASE64,iVBORw0KGgo=",  // marker in capitals
        "data:image/png;base64,iVBORw0KGgp=",  // non-zero padding bits
        "data:image/png;base64,iVBO Rw0K",     // white space
        "data:image/png,raw",                  // not base64
        "media:not-a-hash",
        "media:" + std::string(64, 'a'),       // names no stored media
    };
    // In a field of a scene that is neither its still nor its clip (those are checked as media).
    for (std::size_t i = 0; i < std::size(inlineTexts); ++i) {
        show["scenes"].push_back({{"id", 10 + i}, {"posterUrl", inlineTexts[i]}});
    }
    show["originalImage"] = "not base64!";
    store.saveShow(show);
    Json held = *store.loadShow("s1");
    for (std::size_t i = 0; i < std::size(inlineTexts); ++i) EXPECT_EQ(held["scenes"][3 + i]["posterUrl"], inlineTexts[i]);
    EXPECT_EQ(held["originalImage"], "not base64!");
    EXPECT_EQ(store.loadShow("s1", MediaForm::Expanded)->dump(), show.dump());
}

TEST_F(LibraryStoreTest, AStillSharedByTwoShowsIsStoredOnceAndDroppedWithItsLastShow) {
    Json first = sampleShow("first", 1);
    Json second = sampleShow("second", 2);
    second["originalImage"] = platform::base64Encode("other photo");
    second["scenes"][0].erase("videoUrl");
    store.saveShow(first);
    store.saveShow(second);
    {
        Database db(store.databaseFile());
        // first: photo, still, clip; second shares the still and adds its own photo.
        EXPECT_EQ(count(db, "SELECT count(*) FROM media"), 4);
    }
    store.deleteShow("first");
    store.deleteShow("never-stored");
    {
        Database db(store.databaseFile());
        EXPECT_EQ(count(db, "SELECT count(*) FROM media"), 2);
    }
    EXPECT_EQ(store.loadShow("second", MediaForm::Expanded)->dump(), second.dump());
    // A replaced show drops media it no longer uses.
    second["scenes"][0]["imageUrl"] = stillUrl(9);
    store.saveShow(second);
    {
        Database db(store.databaseFile());
        EXPECT_EQ(count(db, "SELECT count(*) FROM media"), 2);
    }
    store.deleteShow("second");
    Database db(store.databaseFile());
    EXPECT_EQ(count(db, "SELECT count(*) FROM media"), 0);
    EXPECT_EQ(count(db, "SELECT count(*) FROM show_media"), 0);
    EXPECT_TRUE(store.loadLibrary().empty());
}

TEST_F(LibraryStoreTest, SavingAStoredIdReplacesTheShow) {
    store.saveShow(sampleShow("same", 1));
    Json changed = sampleShow("same", 1);
    changed["showTitle"] = "Renamed";
    store.saveShow(changed);
    auto library = store.loadLibrary();
    ASSERT_EQ(library.size(), 1u);
    EXPECT_EQ(library[0]["showTitle"], "Renamed");
    // The library is keyed by the id as a value: 17 and "17" are two shows, 17 and 17.0 one.
    store.saveShow(Json{{"id", 17}, {"showTitle", "Number"}, {"scenes", Json::array()}});
    store.saveShow(Json{{"id", "17"}, {"showTitle", "Text"}, {"scenes", Json::array()}});
    store.saveShow(Json{{"id", "#17"}, {"showTitle", "Hash text"}, {"scenes", Json::array()}});
    EXPECT_EQ(store.loadLibrary().size(), 4u);
    EXPECT_EQ((*store.loadShow(Json("17")))["showTitle"], "Text");
    EXPECT_EQ((*store.loadShow(Json(17)))["showTitle"], "Number");
    EXPECT_EQ((*store.loadShow(Json("#17")))["showTitle"], "Hash text");
    store.saveShow(Json{{"id", 17.0}, {"showTitle", "Number again"}, {"scenes", Json::array()}});
    EXPECT_EQ(store.loadLibrary().size(), 4u);
    EXPECT_EQ((*store.loadShow(Json(17)))["showTitle"], "Number again");
    store.deleteShow(Json(17));
    EXPECT_FALSE(store.loadShow(Json(17)));
    EXPECT_EQ((*store.loadShow(Json("17")))["showTitle"], "Text");
    EXPECT_THROW(store.saveShow(Json{{"showTitle", "No id"}}), std::invalid_argument);
}

TEST_F(LibraryStoreTest, LibraryOrderIsNewestFirstThenKeyOrderThenUndated) {
    struct Entry {
        Json id;
        Json timestamp;  // null: no timestamp
    };
    const Entry entries[] = {
        {"m", 100}, {"b", 300}, {"a", 100}, {"undated-b", nullptr}, {"z", 200}, {42, 100}, {"undated-a", nullptr},
        {7, 100}, {"newest", 1e12}, {"text-time", "yesterday"},
    };
    for (const auto& entry : entries) {
        Json show = {{"id", entry.id}, {"showTitle", "T"}, {"scenes", Json::array()}};
        if (!entry.timestamp.is_null()) show["timestamp"] = entry.timestamp;
        store.saveShow(show);
    }
    std::vector<std::string> order;
    for (const auto& show : store.loadLibrary()) order.push_back(idText(show["id"]));
    EXPECT_EQ(order, (std::vector<std::string>{"newest", "b", "z", "7", "42", "a", "m", "text-time", "undated-a",
                                               "undated-b"}));
    // The listing, built from summary rows alone, keeps the very same order.
    LibraryListing listing(store.listSummaries());
    std::vector<std::string> listed;
    for (std::size_t i = 0; i < listing.size(); ++i) listed.push_back(idText(listing[i]["id"]));
    EXPECT_EQ(listed, order);
    EXPECT_EQ(listing[3]["id"], 7);
}

TEST_F(LibraryStoreTest, SummariesNeedNoMedia) {
    store.saveShow(sampleShow("s", 5));
    store.saveShow(Json{{"id", "empty"}, {"showTitle", "Nothing yet"}, {"timestamp", 4}, {"scenes", Json::array()}});
    LibraryListing listing(store.listSummaries());
    ASSERT_EQ(listing.size(), 2u);
    const ShowSummary& full = listing.summary(0);
    EXPECT_EQ(full.showTitle, "Full House Party");
    EXPECT_EQ(full.timestamp, 5);
    EXPECT_EQ(full.sceneCount, 3u);
    ASSERT_TRUE(full.firstStillHash);
    EXPECT_EQ(store.loadShow("s")->at("scenes")[0]["imageUrl"], mediaReference(*full.firstStillHash));
    EXPECT_EQ(store.readMedia(*full.firstStillHash)->bytes, pngBytes(1));
    // Not a decodable image: no rendition, and the listing never points at the full still.
    EXPECT_EQ(full.thumbnailHash, std::nullopt);
    EXPECT_EQ(listing[0]["thumbnailUrl"], nullptr);
    EXPECT_EQ(listing.summary(1).sceneCount, 0u);
    EXPECT_EQ(listing.summary(1).firstStillHash, std::nullopt);
    EXPECT_EQ(listing[1]["thumbnailUrl"], nullptr);
}

TEST_F(LibraryStoreTest, SettingsLoadWithDefaultsUnderTheStoredRecord) {
    store.openDatabase();
    auto mirrors = store.mirrors();
    struct Case {
        const char* name;
        const char* stored;
        const char* baseUrlMirror;  // nullptr: none
        const char* keyMirror;
        std::vector<std::pair<std::string, Json>> expected;  // JSON pointer -> value
    };
    const Case cases[] = {
        {"autoRoute missing", R"({"provider":"openai"})", nullptr, nullptr,
         {{"/autoRoute", true}, {"/provider", "openai"}}},
        {"autoRoute false kept", R"({"autoRoute":false,"modelPrefs":{"WRITE":"gpt-4o"}})", nullptr, nullptr,
         {{"/autoRoute", false}, {"/modelPrefs/WRITE", "gpt-4o"}}},
        {"no runtime record takes the mirrored address", R"({"geminiKey":"AIzaSy-0123456789"})", "gpu.lan:8088", nullptr,
         {{"/quorvel/baseUrl", "http://gpu.lan:8088/v1"}, {"/geminiKey", "AIzaSy-0123456789"}}},
        {"stored address wins", R"({"quorvel":{"baseUrl":"http://10.1.1.1:9000/v1/models"}})", "gpu.lan:8088", nullptr,
         {{"/quorvel/baseUrl", "http://10.1.1.1:9000/v1"}, {"/quorvel/enabled", true}}},
        {"bearer word dropped", R"({"quorvel":{"apiKey":"BEARER   rt-key-1"}})", nullptr, "mirror-key",
         {{"/quorvel/apiKey", "rt-key-1"}}},
        {"placeholder takes the mirror", R"({"quorvel":{"apiKey":"dv-basic"}})", nullptr, "Bearer mirror-key",
         {{"/quorvel/apiKey", "mirror-key"}}},
        {"empty takes the mirror", R"({"quorvel":{"apiKey":""}})", nullptr, "mirror-key",
         {{"/quorvel/apiKey", "mirror-key"}}},
        {"unexpected shapes kept", R"({"modelPrefs":[1,2],"customProviders":"x","quorvel":"broken","future":{"a":1}})",
         nullptr, nullptr,
         {{"/modelPrefs", Json::parse("[1,2]")}, {"/customProviders", "x"}, {"/future/a", 1},
          {"/quorvel/health", "unknown"}, {"/quorvel/apiKey", "dv-basic"}}},
        {"empty and false values win", R"({"provider":"","videoProvider":"luma","quorvel":{"enabled":false}})", nullptr,
         nullptr, {{"/provider", ""}, {"/videoProvider", "luma"}, {"/quorvel/enabled", false}}},
    };
    for (const auto& c : cases) {
        {
            Database db(store.databaseFile());
            db.prepare("INSERT OR REPLACE INTO settings (key, value) VALUES ('current', ?1)").bind(1, c.stored).run();
        }
        if (c.baseUrlMirror) mirrors.setBaseUrl(c.baseUrlMirror);
        if (c.keyMirror) mirrors.setKey(c.keyMirror);
        Json settings = store.loadSettings();
        for (const auto& [pointer, value] : c.expected) {
            EXPECT_EQ(settings.at(Json::json_pointer(pointer)), value) << c.name << " " << pointer;
        }
        store.keyValueStore().remove(runtime::BASE_URL_MIRROR_KEY);
        mirrors.removeKey();
    }
}

TEST_F(LibraryStoreTest, SavingSettingsMirrorsTheRuntimeAddressAndKeyFirst) {
    Json settings = store.loadSettings();
    settings["quorvel"]["baseUrl"] = "http://gpu.lan:8088/v1";
    settings["quorvel"]["apiKey"] = "Bearer rt-secret-key-77";
    store.saveSettings(settings);
    auto mirrors = store.mirrors();
    EXPECT_EQ(mirrors.baseUrl(), "http://gpu.lan:8088/v1");
    EXPECT_EQ(mirrors.key(), "rt-secret-key-77");
    // The record is stored as passed.
    EXPECT_EQ(store.loadSettings()["quorvel"]["apiKey"], "rt-secret-key-77");
    Json stored;
    {
        Database db(store.databaseFile());
        auto select = db.prepare("SELECT value FROM settings WHERE key = 'current'");
        select.step();
        stored = Json::parse(select.text(0));
    }
    EXPECT_EQ(box->reveal(stored["quorvel"]["apiKey"].get<std::string>()), "Bearer rt-secret-key-77");

    settings["quorvel"]["apiKey"] = "dv-basic";
    store.saveSettings(settings);
    EXPECT_EQ(store.keyValueStore().get(runtime::API_KEY_MIRROR_KEY), std::nullopt);
    EXPECT_EQ(store.loadSettings()["quorvel"]["apiKey"], "dv-basic");
}

TEST_F(LibraryStoreTest, SecretsNeverReachTheDiskInClearText) {
    const std::vector<std::string> secrets = {
        "AIzaSy-gemini-secret-0001", "sk-openai-secret-0002",  "sk-ant-secret-0003",  "sk-or-secret-0004",
        "oc-go-secret-0005",         "rw-runway-secret-0006",  "luma-secret-0007",    "custom-endpoint-secret-0008",
        "runtime-secret-0009",
    };
    Json settings = store.loadSettings();
    const char* fields[] = {"geminiKey", "openAiKey", "anthropicKey", "openRouterKey", "openCodeGoKey", "runwayKey", "lumaKey"};
    for (int i = 0; i < 7; ++i) settings[fields[i]] = secrets[i];
    settings["customProviders"] = Json::array({{{"id", "lab-ab12"}, {"name", "Lab"}, {"baseUrl", "http://lab/v1"},
                                                {"apiKey", secrets[7]}, {"requiresAuth", true}, {"models", Json::array()}}});
    settings["quorvel"]["apiKey"] = secrets[8];
    store.saveSettings(settings);

    std::string disk = allStoredBytes(dir.path());
    ASSERT_NE(disk.find("rwsecret:v1:"), std::string::npos);
    for (const auto& secret : secrets) EXPECT_EQ(disk.find(secret), std::string::npos) << secret;

    // A new process with the same master key reads every key back.
    LibraryStore again(dir.path(), std::make_shared<SecretBox>(MASTER_KEY));
    Json loaded = again.loadSettings();
    for (int i = 0; i < 7; ++i) EXPECT_EQ(loaded[fields[i]], secrets[i]);
    EXPECT_EQ(loaded["customProviders"][0]["apiKey"], secrets[7]);
    EXPECT_EQ(loaded["quorvel"]["apiKey"], secrets[8]);
    EXPECT_EQ(loaded["customProviders"][0]["name"], "Lab");
}

TEST_F(LibraryStoreTest, APlainTextSecretIsReadAndProtectedAtTheNextSave) {
    store.openDatabase();
    {
        Database db(store.databaseFile());
        db.prepare("INSERT INTO settings (key, value) VALUES ('current', ?1)")
            .bind(1, R"({"openAiKey":"sk-plain-legacy-key","quorvel":{"apiKey":"plain-runtime-key"}})")
            .run();
    }
    Json loaded = store.loadSettings();
    EXPECT_EQ(loaded["openAiKey"], "sk-plain-legacy-key");
    EXPECT_EQ(loaded["quorvel"]["apiKey"], "plain-runtime-key");
    store.saveSettings(loaded);
    Database db(store.databaseFile());
    auto select = db.prepare("SELECT value FROM settings WHERE key = 'current'");
    ASSERT_TRUE(select.step());
    Json stored = Json::parse(select.text(0));
    EXPECT_TRUE(SecretBox::isProtected(stored["openAiKey"].get<std::string>()));
    EXPECT_TRUE(SecretBox::isProtected(stored["quorvel"]["apiKey"].get<std::string>()));
    EXPECT_EQ(select.text(0).find("sk-plain-legacy-key"), std::string::npos);
    EXPECT_EQ(store.loadSettings()["openAiKey"], "sk-plain-legacy-key");
    // No stale copy of the old plain text survives in the files either.
    std::string disk = allStoredBytes(dir.path());
    EXPECT_EQ(disk.find("sk-plain-legacy-key"), std::string::npos);
    EXPECT_EQ(disk.find("plain-runtime-key"), std::string::npos);
}

TEST_F(LibraryStoreTest, ASecretThatCannotBeOpenedIsNamedAndKeptAtRest) {
    Json settings = store.loadSettings();
    settings["openAiKey"] = "sk-sealed-under-old-key";
    settings["geminiKey"] = "AIzaSy-also-sealed-xx";
    store.saveSettings(settings);
    std::string before;
    {
        Database db(store.databaseFile());
        auto select = db.prepare("SELECT value FROM settings WHERE key = 'current'");
        select.step();
        before = select.text(0);
    }
    // The master key was lost: a new key opens a store over the same files.
    LibraryStore other(dir.path(), std::make_shared<SecretBox>(std::string(32, 'n')));
    std::vector<std::string> problems;
    Json loaded = other.loadSettings(&problems);
    EXPECT_EQ(loaded["openAiKey"], "");
    EXPECT_EQ(loaded["geminiKey"], "");
    EXPECT_EQ(loaded["quorvel"]["apiKey"], "dv-basic");
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_NE(problems[0].find("Google Gemini API key"), std::string::npos) << problems[0];
    EXPECT_NE(problems[1].find("OpenAI API key"), std::string::npos) << problems[1];
    EXPECT_NE(problems[2].find("runtime key"), std::string::npos) << problems[2];
    Database db(store.databaseFile());
    auto select = db.prepare("SELECT value FROM settings WHERE key = 'current'");
    select.step();
    EXPECT_EQ(select.text(0), before);
}

TEST(LibraryStoreFiles, AVersionOneDatabaseGainsTheStoreItLacks) {
    TempDir dir;
    Json show = {{"id", "old1"}, {"showTitle", "From version one"}, {"timestamp", 10}, {"scenes", Json::array()}};
    {
        Database db(dir / "Reelwright_DB");
        db.exec("CREATE TABLE sitcoms (key TEXT PRIMARY KEY NOT NULL, record TEXT NOT NULL)");
        db.prepare("INSERT INTO sitcoms VALUES ('old1', ?1)").bind(1, show.dump()).run();
        db.setUserVersion(1);
    }
    LibraryStore store(dir.path(), std::make_shared<SecretBox>(MASTER_KEY));
    auto library = store.loadLibrary();
    ASSERT_EQ(library.size(), 1u);
    EXPECT_EQ(library[0].dump(), show.dump());
    EXPECT_EQ(store.loadSettings()["provider"], "gemini");
    Json settings = store.loadSettings();
    settings["provider"] = "anthropic";
    store.saveSettings(settings);
    EXPECT_EQ(store.loadSettings()["provider"], "anthropic");
    store.saveShow(sampleShow("new1", 20));
    EXPECT_EQ(store.loadLibrary().size(), 2u);
    // Shows stored before summary rows existed are listed from rows made at the upgrade.
    LibraryListing listing(store.listSummaries());
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(listing[1]["showTitle"], "From version one");
    Database db(dir / "Reelwright_DB");
    EXPECT_EQ(db.userVersion(), DATABASE_VERSION);
}

TEST(LibraryStoreFiles, AFileThatIsNotADatabaseIsNeverOverwritten) {
    TempDir dir;
    const std::string junk = "PK\x03\x04 not sqlite at all " + std::string(5000, 'q');
    std::ofstream(dir / "Reelwright_DB", std::ios::binary) << junk;
    LibraryStore store(dir.path(), std::make_shared<SecretBox>(MASTER_KEY));
    const std::function<void()> operations[] = {
        [&] { store.openDatabase(); },
        [&] { store.loadLibrary(); },
        [&] { store.saveShow(sampleShow("x", 1)); },
        [&] { store.deleteShow("x"); },
        [&] { store.saveSettings(Json::object()); },
        [&] { store.loadSettings(); },
    };
    for (const auto& operation : operations) {
        try {
            operation();
            ADD_FAILURE() << "an operation on a damaged file succeeded";
        } catch (const DatabaseError& error) {
            EXPECT_NE(std::string(error.what()).find((dir / "Reelwright_DB").string()), std::string::npos) << error.what();
        }
    }
    EXPECT_EQ(readAll(dir / "Reelwright_DB"), junk);
}

TEST(LibraryStoreFiles, ADatabaseFromANewerVersionIsLeftAlone) {
    TempDir dir;
    {
        Database db(dir / "Reelwright_DB");
        db.setUserVersion(DATABASE_VERSION + 1);
    }
    LibraryStore store(dir.path(), std::make_shared<SecretBox>(MASTER_KEY));
    EXPECT_THROW(store.loadLibrary(), DatabaseError);
    Database db(dir / "Reelwright_DB");
    EXPECT_EQ(db.userVersion(), DATABASE_VERSION + 1);
}

TEST(LibraryStoreFiles, ShowsAndSettingsOutliveTheProcessThatSavedThem) {
    TempDir dir;
    Json show = sampleShow("persisted", 123);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 1;
        try {
            LibraryStore store(dir.path(), std::make_shared<SecretBox>(MASTER_KEY));
            store.saveShow(show);
            Json settings = store.loadSettings();
            settings["lumaKey"] = "luma-key-from-child-1";
            settings["quorvel"]["baseUrl"] = "http://child.lan:8088/v1";
            store.saveSettings(settings);
            code = 0;
        } catch (...) {
        }
        _exit(code);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    LibraryStore store(dir.path(), std::make_shared<SecretBox>(MASTER_KEY));
    EXPECT_EQ(store.loadShow("persisted", MediaForm::Expanded)->dump(), show.dump());
    Json settings = store.loadSettings();
    EXPECT_EQ(settings["lumaKey"], "luma-key-from-child-1");
    EXPECT_EQ(settings["quorvel"]["baseUrl"], "http://child.lan:8088/v1");
    EXPECT_EQ(store.mirrors().baseUrl(), "http://child.lan:8088/v1");
}

TEST(LibraryStoreFiles, AProcessKilledDuringASaveLeavesTheLastCommittedShow) {
    TempDir dir;
    auto showAt = [](int revision) {
        Json show = sampleShow("big", revision);
        show["revision"] = revision;
        show["scenes"][0]["imageUrl"] = platform::makeDataUrl("image/png", pngBytes(revision, 2'000'000));
        return show;
    };
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        LibraryStore store(dir.path(), std::make_shared<SecretBox>(MASTER_KEY));
        for (int revision = 1;; ++revision) {
            store.saveShow(showAt(revision));
            char done = 1;
            if (write(pipeFds[1], &done, 1) != 1) _exit(1);
        }
    }
    close(pipeFds[1]);
    char done = 0;
    for (int i = 0; i < 2; ++i) ASSERT_EQ(read(pipeFds[0], &done, 1), 1);
    // The third save is under way.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(pipeFds[0]);

    LibraryStore store(dir.path(), std::make_shared<SecretBox>(MASTER_KEY));
    auto library = store.loadLibrary(MediaForm::Expanded);
    ASSERT_EQ(library.size(), 1u);
    int revision = library[0]["revision"].get<int>();
    EXPECT_GE(revision, 2);
    EXPECT_EQ(library[0].dump(), showAt(revision).dump());
    Database db(dir / "Reelwright_DB");
    auto check = db.prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check.step());
    EXPECT_EQ(check.text(0), "ok");
    // Exactly the committed show's photo, still and clip.
    EXPECT_EQ(count(db, "SELECT count(*) FROM media"), 3);
}

TEST(LibraryStoreFiles, ConcurrentSavesFromWorkerThreadsAllLand) {
    TempDir dir;
    LibraryStore store(dir.path(), std::make_shared<SecretBox>(MASTER_KEY));
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&store, t] {
            for (int i = 0; i < 5; ++i) store.saveShow(sampleShow("w" + std::to_string(t) + "-" + std::to_string(i), t * 10 + i));
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(store.loadLibrary().size(), 20u);
    Database db(dir / "Reelwright_DB");
    // All twenty carry the same photo, still and clip: three rows.
    EXPECT_EQ(count(db, "SELECT count(*) FROM media"), 3);
}

// Files written while show rows were keyed by the id's text: a number 5 sat under "5" and a text
// "#x" under "#x". Opening upgrades them; no show is lost and 5 and "5" can then both be stored.
TEST(LibraryStoreFiles, RowsKeyedByIdTextAreUpgradedToTypedKeys) {
    TempDir dir;
    {
        LibraryStore store(dir.path(), std::make_shared<SecretBox>(MASTER_KEY));
        Json number = sampleShow("unused", 3);
        number["id"] = 5;
        store.saveShow(number);
        store.saveShow(sampleShow("#x", 2));
        store.saveShow(sampleShow("plain", 1));
    }
    {
        Database db(dir / "Reelwright_DB");
        for (const char* sql : {"UPDATE sitcoms SET key = '5' WHERE key = '#5'",
                                "UPDATE show_media SET show_key = '5' WHERE show_key = '#5'",
                                "UPDATE sitcoms SET key = '#x' WHERE key = '##x'",
                                "UPDATE show_media SET show_key = '#x' WHERE show_key = '##x'", "PRAGMA application_id = 0"}) {
            db.exec(sql);
        }
        // The text "#x" now sits where the number 5 of a typed file would be looked for first.
        EXPECT_EQ(count(db, "SELECT count(*) FROM sitcoms WHERE key IN ('5', '#x', 'plain')"), 3);
    }
    LibraryStore store(dir.path(), std::make_shared<SecretBox>(MASTER_KEY));
    store.openDatabase();
    ASSERT_EQ(store.loadLibrary().size(), 3u);
    EXPECT_EQ((*store.loadShow(Json(5)))["timestamp"], 3);
    EXPECT_EQ((*store.loadShow(Json("#x")))["timestamp"], 2);
    EXPECT_FALSE(store.loadShow(Json("5")));
    store.saveShow(sampleShow("5", 4));
    EXPECT_EQ(store.loadLibrary().size(), 4u);
    // The media links moved with their rows: deleting the number 5 keeps what "5" shares.
    store.deleteShow(Json(5));
    EXPECT_EQ(store.loadShow(Json("5"), MediaForm::Expanded)->dump(), sampleShow("5", 4).dump());
    Database db(dir / "Reelwright_DB");
    EXPECT_EQ(count(db, "SELECT count(*) FROM show_media WHERE show_key NOT IN (SELECT key FROM sitcoms)"), 0);
}

TEST(LibraryStoreFiles, TheDataFolderAndItsFilesArePrivate) {
    TempDir dir;
    const auto data = dir / "nested" / "reelwright";
    LibraryStore store(data, std::make_shared<SecretBox>(MASTER_KEY));
    store.saveShow(sampleShow("private", 1));
    store.keyValueStore().set("k", "v");
    const auto mode = [](const std::filesystem::path& path) {
        return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
    };
    EXPECT_EQ(mode(data), std::filesystem::perms::owner_all);
    for (const char* name : {"Reelwright_DB", "kv.sqlite"}) {
        ASSERT_TRUE(std::filesystem::exists(data / name)) << name;
        EXPECT_EQ(mode(data / name), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write) << name;
    }
}

// Media unlinked by a delete stay while pinned, and go at the first collection after the pin.
TEST_F(LibraryStoreTest, PinnedMediaOutliveTheirShowUntilReleased) {
    Json show = sampleShow("pinned", 1);
    store.saveShow(show);
    Json held = *store.loadShow(Json("pinned"));
    auto hashes = referencedHashes(held);
    ASSERT_EQ(hashes.size(), 3u);  // photo, still, clip
    {
        MediaPins::Pin pin;
        ASSERT_TRUE(store.loadShow(Json("pinned"), MediaForm::References, &pin));
        store.deleteShow(Json("pinned"));
        for (const auto& hash : hashes) EXPECT_TRUE(store.readMedia(hash)) << hash;
        // Stored again from the copy in memory: its references still resolve.
        store.saveShow(held);
        store.deleteShow(Json("pinned"));
    }
    for (const auto& hash : hashes) EXPECT_TRUE(store.readMedia(hash)) << "dropped only by a collection";
    store.collectMedia();
    for (const auto& hash : hashes) EXPECT_FALSE(store.readMedia(hash)) << hash;
    EXPECT_EQ(store.mediaPins().pinnedCount(), 0u);
}

}  // namespace
}  // namespace reelwright::studio
