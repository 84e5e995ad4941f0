#include "shell/resources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fakes/temp_dir.h"

namespace reelwright::shell {
namespace {

TEST(Resources, CollectsEveryFileSortedWithItsTypeAndDecompressesToTheSameBytes) {
    testing::TempDir dir;
    std::string binary;
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919) % 256);
    std::map<std::string, std::string> files = {{"index.html", "<!doctype html>"},
                                                {"assets/js/main-D1x.js", std::string(20000, ';')},
                                                {"assets/manifest-Dv2y4o0-.json", "{\"short_name\":\"Reelwright\"}"},
                                                {"assets/fonts/inter-900.woff2", binary},
                                                {"empty.txt", ""}};
    for (const auto& [path, bytes] : files) {
        std::filesystem::create_directories((dir.path() / path).parent_path());
        std::ofstream(dir.path() / path, std::ios::binary) << bytes;
    }
    auto collected = collectResources(dir.path());
    std::vector<std::string> paths;
    for (const auto& r : collected) paths.push_back(r.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/assets/fonts/inter-900.woff2", "/assets/js/main-D1x.js",
                                               "/assets/manifest-Dv2y4o0-.json", "/empty.txt", "/index.html"}));
    std::vector<EmbeddedResource> entries;
    for (const auto& r : collected) {
        const auto& original = files.at(r.path.substr(1));
        EXPECT_EQ(r.originalSize, original.size());
        EXPECT_EQ(brotliDecompress(r.compressed, r.originalSize), original) << r.path;
        entries.push_back({r.path.c_str(), r.mediaType.c_str(),
                           reinterpret_cast<const unsigned char*>(r.compressed.data()), r.compressed.size(),
                           r.originalSize});
    }
    EXPECT_LT(collected[1].compressed.size(), 100u);  // 20000 semicolons compress to almost nothing
    ResourceTable table{entries.data(), entries.size()};
    ASSERT_NE(findResource(table, "/index.html"), nullptr);
    EXPECT_EQ(decompressResource(*findResource(table, "/index.html")), "<!doctype html>");
    EXPECT_STREQ(findResource(table, "/assets/fonts/inter-900.woff2")->mediaType, "font/woff2");
    EXPECT_EQ(findResource(table, "index.html"), nullptr);
    EXPECT_EQ(findResource(table, "/assets"), nullptr);
    EXPECT_THROW(collectResources(dir.path() / "index.html"), std::runtime_error);
}

TEST(Resources, DamagedOrMisSizedStreamsAreRefused) {
    std::string compressed = brotliCompress("hello studio");
    EXPECT_EQ(brotliDecompress(compressed, 12), "hello studio");
    EXPECT_THROW(brotliDecompress(compressed, 11), std::runtime_error);
    EXPECT_THROW(brotliDecompress(compressed, 13), std::runtime_error);
    EXPECT_THROW(brotliDecompress("not brotli at all", 12), std::runtime_error);
}

TEST(Resources, MediaTypesFollowTheFileName) {
    struct Case {
        std::string path, type;
    };
    for (const auto& c : std::vector<Case>{{"/index.html", "text/html; charset=utf-8"},
                                           {"/assets/js/index-BzX.js", "text/javascript; charset=utf-8"},
                                           {"/assets/index.CSS", "text/css; charset=utf-8"},
                                           {"/assets/manifest-Dv2y4o0-.json", "application/json"},
                                           {"/assets/VT323.woff2", "font/woff2"},
                                           {"/icon.svg", "image/svg+xml"},
                                           {"/LICENSE", "application/octet-stream"},
                                           {"/a.b/README", "application/octet-stream"}}) {
        EXPECT_EQ(mediaTypeForPath(c.path), c.type) << c.path;
    }
}

TEST(Resources, TheGeneratedTableEscapesPathsAndRecordsSizes) {
    std::vector<CollectedResource> resources = {
        {"/a \"b\"\\??=.js", "text/javascript; charset=utf-8", brotliCompress("x"), 1}};
    std::ostringstream out;
    writeResourceTable(resources, out);
    const std::string text = out.str();
    // Quotes and backslashes escaped, "?" never next to another "?" (no trigraphs).
    EXPECT_NE(text.find(R"("/a \"b\"\\\077\077=.js")"), std::string::npos) << text;
    EXPECT_NE(text.find(", sizeof kData0, 1u}"), std::string::npos);
    EXPECT_NE(text.find("const ResourceTable& embeddedUi()"), std::string::npos);
}

}  // namespace
}  // namespace reelwright::shell
