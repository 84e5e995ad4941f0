/*
 * Tests how a connect link is turned into runtime settings. parseConnectLink reads the address,
 * key, mode and app name from the URL fragment, connectLinkPatch turns the result into a settings
 * patch, and applyRuntimePatch merges that patch into an existing runtime record. isLoopbackUrl is
 * tested separately on raw URLs.
 */
#include <gtest/gtest.h>

#include "runtime/connect_link.h"

namespace reelwright::runtime {
namespace {

TEST(ConnectLink, ReadsAddressKeyModeAndApp) {
    // Surrounding spaces are trimmed, the host is lowercased, the query is ignored, and the key is
    // percent-decoded and then trimmed, so "%20sk-abc%2Bdef%20" becomes "sk-abc+def".
    auto link = parseConnectLink("  https://Box.Local:8443/connect?ignored=1#k=%20sk-abc%2Bdef%20&m=quorvel/image.local&n=my-studio.2  ");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->origin, "https://box.local:8443");
    EXPECT_EQ(link->baseUrl, "https://box.local:8443/v1");
    EXPECT_EQ(link->apiKey, "sk-abc+def");
    EXPECT_EQ(link->model, "quorvel/image.local");
    EXPECT_EQ(link->app, "my-studio.2");
}

TEST(ConnectLink, AcceptedLinks) {
    struct Case {
        std::string text;
        std::string key;
        std::string model;
        std::optional<std::string> app;
        std::string baseUrl;
    };
    // n64 is 64 characters long and is accepted as an app name; the same name with a 65th
    // character is dropped.
    const std::string n64 = "a" + std::string(63, 'b');
    // The cases show the following rules. The first k wins. Port 80 on http is dropped. A literal
    // "+" stays "+". A blank m falls back to "quorvel/auto". A broken percent escape is kept as it
    // is. A bad app name (leading hyphen, too long, non-ASCII or no value) gives no app but does
    // not refuse the link. IPv6 brackets are kept.
    const Case cases[] = {
        {"http://127.0.0.1:8088/connect/#k=abc", "abc", "quorvel/auto", std::nullopt, "http://127.0.0.1:8088/v1"},
        {"http://127.0.0.1:80/connect#k=first&k=second", "first", "quorvel/auto", std::nullopt,
         "http://127.0.0.1/v1"},
        {"http://h/connect#&&k=a+b&m=%20&n=" + n64, "a+b", "quorvel/auto", n64, "http://h/v1"},
        {"http://h/connect#k=%E0%A4%A&n=-bad", "%E0%A4%A", "quorvel/auto", std::nullopt, "http://h/v1"},
        {"http://h/connect#k=x&n=" + n64 + "c", "x", "quorvel/auto", std::nullopt, "http://h/v1"},
        {"http://h/connect#k=x&n=caf%C3%A9", "x", "quorvel/auto", std::nullopt, "http://h/v1"},
        {"http://[::1]:8088/connect#m=fast&k=x&n", "x", "fast", std::nullopt, "http://[::1]:8088/v1"},
    };
    for (const auto& c : cases) {
        auto link = parseConnectLink(c.text);
        ASSERT_TRUE(link) << c.text;
        EXPECT_EQ(link->apiKey, c.key) << c.text;
        EXPECT_EQ(link->model, c.model) << c.text;
        EXPECT_EQ(link->app, c.app) << c.text;
        EXPECT_EQ(link->baseUrl, c.baseUrl) << c.text;
    }
}

TEST(ConnectLink, RefusedLinks) {
    // A link is refused for any of these: no k, or a k that is blank after decoding; whitespace or
    // a non-breaking space in the key; whitespace before the fragment; a path other than exactly
    // "/connect" or "/connect/" (the match is case-sensitive); a scheme other than http or https;
    // or a port out of range.
    for (const char* text : {
             "",
             "   ",
             "http://h/connect/x#k=abc",
             "ftp://h/connect#k=abc",
             "http://h/connect#m=quorvel/text",
             "http://h/connect#k=%20%20",
             "http://h/connect#k=",
             "http://h/connect #k=abc",
             "http://h/connect#k=a\tb",
             "http://h/connect#k=a\xC2\xA0" "b",
             "http://h/Connect#k=abc",
             "http://h/#k=abc",
             "not a url",
             "http://h:99999/connect#k=abc",
         }) {
        EXPECT_FALSE(parseConnectLink(text)) << text;
    }
}

TEST(ConnectLink, PatchCarriesDispositionOnlyWhenTheModeParsedCleanly) {
    struct Case {
        std::string text;
        std::optional<std::string> disposition;
    };
    // The mode suffix ":nitro" maps to the disposition "fast". An unknown disposition ("bogus") or
    // an unknown class ("foo") leaves the disposition out of the patch, so the earlier disposition
    // is kept.
    const Case cases[] = {
        {"http://h/connect#k=x&m=quorvel/image.local", "local"},
        {"http://h/connect#k=x&m=quorvel/deep", "deep"},
        {"http://h/connect#k=x&m=quorvel/text:nitro", "fast"},
        {"http://h/connect#k=x&m=quorvel/vision.bogus", std::nullopt},
        {"http://h/connect#k=x&m=quorvel/foo", std::nullopt},
        {"http://h/connect#k=x", "auto"},  // no `m` reads as "quorvel/auto", a clean parse
    };
    for (const auto& c : cases) {
        auto link = parseConnectLink(c.text);
        ASSERT_TRUE(link) << c.text;
        Json patch = connectLinkPatch(*link);
        EXPECT_EQ(patch["baseUrl"], "http://h/v1");
        EXPECT_EQ(patch["apiKey"], "x");
        if (c.disposition) {
            EXPECT_EQ(patch["disposition"], *c.disposition) << c.text;
        } else {
            EXPECT_FALSE(patch.contains("disposition")) << c.text;
        }
    }
}

TEST(ConnectLink, ALinkWithoutAppClearsAnEarlierAppName) {
    Json quorvel = {{"enabled", true}, {"appName", "old-app"}, {"baseUrl", "http://old/v1"}, {"cluster", "c1"}};
    // The patch from a link without n removes the stored appName instead of keeping "old-app".
    // Keys the patch does not touch, such as cluster, survive the merge.
    Json applied = applyRuntimePatch(quorvel, connectLinkPatch(*parseConnectLink("http://new:1/connect#k=kk")));
    EXPECT_FALSE(applied.contains("appName"));
    EXPECT_EQ(applied["baseUrl"], "http://new:1/v1");
    EXPECT_EQ(applied["apiKey"], "kk");
    EXPECT_EQ(applied["cluster"], "c1");

    Json named = applyRuntimePatch(quorvel, connectLinkPatch(*parseConnectLink("http://new:1/connect#k=kk&n=studio")));
    EXPECT_EQ(named["appName"], "studio");
}

TEST(LoopbackUrl, TellsLoopbackHostsApart) {
    struct Case {
        std::string url;
        bool loopback;
    };
    // Any 127.x address, ::1 and the exact host localhost (in any case) count as loopback. Hosts
    // that only start with "localhost" do not count, and unparsable input returns false.
    const Case cases[] = {
        {"http://[::1]:8088/v1", true},
        {"http://127.0.0.5/v1", true},
        {"http://LOCALHOST:1/", true},
        {"http://127.1/", true},  // the URL Standard reads it as 127.0.0.1
        {"http://localhost.example.com/", false},
        {"http://localhostx/", false},
        {"http://10.0.0.2:8088/v1", false},
        {"http://128.0.0.1/", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isLoopbackUrl(c.url), c.loopback) << c.url;
}

}  // namespace
}  // namespace reelwright::runtime
