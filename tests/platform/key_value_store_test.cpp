#include "platform/key_value_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "fakes/temp_dir.h"

namespace reelwright::platform {
namespace {

using testing::TempDir;

struct StoreKind {
    const char* name;
    std::function<std::shared_ptr<KeyValueStore>(const TempDir&)> make;
};

class KeyValueStoreContract : public ::testing::TestWithParam<StoreKind> {};

TEST_P(KeyValueStoreContract, SetsReplacesAndRemoves) {
    TempDir dir;
    auto store = GetParam().make(dir);
    EXPECT_EQ(store->get("a"), std::nullopt);
    store->set("a", "1");
    store->set("b", "");
    store->set("a", "two 'quoted' \"text\"; DROP TABLE entries;");
    EXPECT_EQ(store->get("a"), "two 'quoted' \"text\"; DROP TABLE entries;");
    EXPECT_EQ(store->get("b"), "");
    store->remove("a");
    store->remove("never-set");
    EXPECT_EQ(store->get("a"), std::nullopt);
    EXPECT_EQ(store->get("b"), "");
}

TEST_P(KeyValueStoreContract, ConcurrentWritersAllLand) {
    TempDir dir;
    auto store = GetParam().make(dir);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&store, t] {
            for (int i = 0; i < 10; ++i) store->set("k" + std::to_string(t) + "-" + std::to_string(i), std::to_string(i));
        });
    }
    for (auto& writer : writers) writer.join();
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 10; ++i) EXPECT_EQ(store->get("k" + std::to_string(t) + "-" + std::to_string(i)), std::to_string(i));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stores, KeyValueStoreContract,
    ::testing::Values(StoreKind{"memory", [](const TempDir&) { return std::make_shared<MemoryKeyValueStore>(); }},
                      StoreKind{"file", [](const TempDir& dir) { return openFileKeyValueStore(dir / "data/kv.sqlite"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileKeyValueStore, PersistsAcrossReopening) {
    TempDir dir;
    openFileKeyValueStore(dir / "kv.sqlite")->set("quorvel_quorvel_base_url", "http://10.0.0.2:8088/v1");
    EXPECT_EQ(openFileKeyValueStore(dir / "kv.sqlite")->get("quorvel_quorvel_base_url"), "http://10.0.0.2:8088/v1");
}

TEST(FileKeyValueStore, AFailingStoreReadsEmptyAndIgnoresWrites) {
    TempDir dir;
    {
        std::ofstream junk(dir / "kv.sqlite", std::ios::binary);
        junk << std::string(4096, 'x');
    }
    std::ofstream(dir / "file-not-folder") << "x";
    const std::filesystem::path broken[] = {dir / "kv.sqlite", dir / "file-not-folder/kv.sqlite", dir.path()};
    for (const auto& file : broken) {
        auto store = openFileKeyValueStore(file);
        EXPECT_NO_THROW(store->set("a", "1")) << file;
        EXPECT_EQ(store->get("a"), std::nullopt) << file;
        EXPECT_NO_THROW(store->remove("a")) << file;
    }
    // The damaged file was not replaced.
    std::ifstream in(dir / "kv.sqlite", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, std::string(4096, 'x'));
}

}  // namespace
}  // namespace reelwright::platform
