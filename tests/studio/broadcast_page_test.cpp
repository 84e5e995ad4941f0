/*
 * Tests buildBroadcastPage, which turns a show into one self-contained HTML page that plays its
 * scenes as a timed slideshow. The static tests search the page text for escaped markup, a single
 * closing script tag, the embedded show, expanded media and no reference to other hosts.
 * ChromiumRun loads the page with a scripted viewer in headless Chromium under virtual time, and
 * the viewer records what is on screen at set moments into a pre element that is read back from
 * the dumped DOM. The browser tests use this to check timing, keys, pausing, a one-scene show and
 * shows with no scenes.
 */
#include "studio/broadcast_page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "fakes/temp_dir.h"
#include "studio/archive.h"

namespace reelwright::studio {
namespace {

// An inline PNG data URL, so the page needs no file or network fetch for its images.
const std::string PIXEL =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
// A description that tries to close the script element and run its own, and a title holding all
// five characters the page must escape.
const std::string HOSTILE_DESC = "Ends here </script><script>document.title='hijacked'</script> and goes on";
const std::string HOSTILE_TITLE = "Tom & Jerry's <b>\"Loft\"</b>";

// Three scenes, only the second with a video, so the viewer can tell image and video layers apart.
Json threeSceneShow() {
    return Json{{"id", "abc123xyz"},
                {"showTitle", HOSTILE_TITLE},
                {"tagline", "t"},
                {"scenes",
                 Json::array({Json{{"id", 1}, {"title", "Pilot Opens"}, {"description", HOSTILE_DESC},
                                   {"imageUrl", PIXEL}},
                              Json{{"id", 2}, {"title", "Second Beat"}, {"description", "two"},
                                   {"imageUrl", PIXEL}, {"videoUrl", "data:video/mp4;base64,AAAA"}},
                              Json{{"id", 3}, {"title", "Third Beat"}, {"description", "three"},
                                   {"imageUrl", PIXEL}}})}};
}

// Text between the first open marker and the next close after it; empty when either is missing, so
// callers read empty as not found.
std::string extractBetween(const std::string& text, const std::string& open, const std::string& close) {
    auto start = text.find(open);
    if (start == std::string::npos) return "";
    start += open.size();
    auto end = text.find(close, start);
    return end == std::string::npos ? "" : text.substr(start, end - start);
}

TEST(BroadcastPage, TitleIsEscapedInMarkupAndShowIsEmbeddedScriptSafe) {
    std::string page = buildBroadcastPage(threeSceneShow());
    // rfind from position 0 only matches at the start, so this checks the page begins with the
    // doctype.
    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"en\">", 0), 0u);
    EXPECT_NE(page.find("<meta charset=\"UTF-8\">"), std::string::npos);
    EXPECT_NE(page.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"),
              std::string::npos);
    const std::string escaped = "Tom &amp; Jerry&#39;s &lt;b&gt;&quot;Loft&quot;&lt;/b&gt;";
    EXPECT_NE(page.find("<title>" + escaped + " - Broadcast Archive</title>"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"show-label\">" + escaped + "</span>"), std::string::npos);
    // No raw bold tag anywhere, not even inside the embedded JSON, where < is written as an
    // escape.
    EXPECT_EQ(page.find("<b>"), std::string::npos);

    // The only closing script tag is the page's own, at the very end.
    auto closing = page.find("</script>");
    ASSERT_NE(closing, std::string::npos);
    EXPECT_EQ(page.find("</script>", closing + 1), std::string::npos);
    EXPECT_EQ(page.substr(closing), "</script>\n</body>\n</html>");
    EXPECT_NE(page.find("Ends here \\u003c/script>\\u003cscript>"), std::string::npos);

    // The embedded show parses back to the same value.
    std::string embedded = extractBetween(page, "var show = ", ";\n  var SLIDE_MS");
    ASSERT_FALSE(embedded.empty());
    EXPECT_EQ(Json::parse(embedded), threeSceneShow());
}

TEST(BroadcastPage, AsksNoOtherHostForAnything) {
    std::string page = buildBroadcastPage(threeSceneShow());
    EXPECT_EQ(page.find("https:"), std::string::npos);
    EXPECT_EQ(page.find("//fonts."), std::string::npos);
    // The one http: text is the SVG namespace name, which is never fetched.
    auto http = page.find("http:");
    ASSERT_NE(http, std::string::npos);
    EXPECT_EQ(page.substr(http, 26), "http://www.w3.org/2000/svg");
    EXPECT_EQ(page.find("http:", http + 1), std::string::npos);
    // Neither link elements nor CSS imports, which could pull fonts or styles from elsewhere.
    EXPECT_EQ(page.find("<link"), std::string::npos);
    EXPECT_EQ(page.find("@import"), std::string::npos);
}

TEST(BroadcastPage, MediaReferencesAreExpandedIntoDataUrls) {
    Json show = threeSceneShow();
    show["scenes"][0]["imageUrl"] = "media:abc";
    MediaExpander media = [](std::string_view text, std::ostream& out, bool scriptSafe) {
        if (text != "media:abc") return false;
        writeJsonString(out, "data:image/png;base64,QUJD", scriptSafe);
        return true;
    };
    std::string page = buildBroadcastPage(show, &media);
    EXPECT_EQ(page.find("media:abc"), std::string::npos);
    // The compact form, with no space after the colon, is how the show is embedded.
    EXPECT_NE(page.find("\"imageUrl\":\"data:image/png;base64,QUJD\""), std::string::npos);
}

// Runs the page in headless Chromium under virtual time with a scripted viewer appended, and
// gives back what the viewer recorded.
class ChromiumRun {
public:
    // Browser tests skip unless Chromium is at this path.
    static bool available() { return std::filesystem::exists("/usr/bin/chromium"); }

    Json run(const std::string& page, const std::string& viewerScript, int budgetMs) {
        std::string instrumented = page;
        const std::string errorHook =
            "<script>window.__errors=[];window.addEventListener('error',function(e){"
            "window.__errors.push(String(e.message));});</script>\n";
        // The error hook goes right after the opening head, 7 being the length of that tag and its
        // newline, so it catches errors from all of the page's scripts; the viewer goes before the
        // closing body so it runs after them.
        instrumented.insert(instrumented.find("<head>\n") + 7, errorHook);
        instrumented.insert(instrumented.rfind("</body>"), "<script>" + viewerScript + "</script>\n");
        auto file = dir_ / "page.html";
        std::ofstream(file, std::ios::binary) << instrumented;
        auto dom = dir_ / "dom.html";
        // timeout caps real time at two minutes; virtual time lets budgetMs of simulated time pass
        // without waiting, and --dump-dom writes the final DOM to the file named after the
        // redirect.
        std::string command = "timeout 120 /usr/bin/chromium --headless --no-sandbox --disable-gpu "
                              "--disable-background-networking --disable-component-update --disable-sync "
                              "--no-first-run --user-data-dir=" + (dir_ / "profile").string() +
                              " --virtual-time-budget=" + std::to_string(budgetMs) + " --dump-dom file://" +
                              file.string() + " > " + dom.string() + " 2>/dev/null";
        int status = std::system(command.c_str());
        EXPECT_EQ(status, 0) << command;
        std::ifstream in(dom);
        std::stringstream text;
        text << in.rdbuf();
        // The viewer's finish step appends this pre element holding its JSON.
        std::string result = extractBetween(text.str(), "<pre id=\"rw-result\">", "</pre>");
        if (result.empty()) {
            ADD_FAILURE() << "no result in the dumped page";
            return Json();
        }
        // The dump escapes markup characters in text.
        for (auto [from, to] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
            // &amp; is decoded last, so data that held the text &lt; ends as &lt; and not <; each
            // search resumes after the replacement just made.
            for (auto at = result.find(from); at != std::string::npos; at = result.find(from, at + to.size())) {
                result.replace(at, from.size(), to);
            }
        }
        return Json::parse(result);
    }

private:
    // Each run gets its own directory, which also holds the browser profile.
    testing::TempDir dir_;
};

// A viewer that acts at fixed virtual times and notes what it sees.
const std::string VIEWER_PRELUDE = R"JS(
(function () {
  var notes = [];
  function $(id) { return document.getElementById(id); }
  function note(label, extra) {
    var stage = $('stage');
    var top = stage.lastElementChild;
    notes.push({
      label: label,
      meta: $('meta').textContent,
      title: $('title').textContent,
      desc: $('desc').textContent,
      isPaused: document.body.classList.contains('is-paused'),
      pausedShown: !$('paused').classList.contains('hidden'),
      layers: stage.children.length,
      media: top ? top.firstElementChild.tagName : '',
      mediaMuted: top && top.firstElementChild.tagName === 'VIDEO' ? top.firstElementChild.muted : null,
      progress: $('progress').style.width,
      docTitle: document.title,
      extra: extra === undefined ? null : extra
    });
  }
  function key(name) {
    var event = new KeyboardEvent('keydown', {key: name, code: name === ' ' ? 'Space' : name, cancelable: true, bubbles: true});
    return !document.body.dispatchEvent(event);
  }
  function finish() {
    var foreign = performance.getEntriesByType('resource').map(function (e) { return e.name; })
      .filter(function (n) { return n.indexOf('data:') !== 0; });
    var pre = document.createElement('pre');
    pre.id = 'rw-result';
    pre.textContent = JSON.stringify({notes: notes, errors: window.__errors, foreign: foreign,
      label: document.querySelector('.show-label').textContent, bold: document.querySelectorAll('b').length});
    document.body.appendChild(pre);
  }
  function at(ms, action) { setTimeout(action, ms); }
)JS";

TEST(BroadcastPageInChromium, PlaysPausesAndSteps) {
    if (!ChromiumRun::available()) GTEST_SKIP() << "no Chromium";
    // Scenes change about every ten seconds: scene 2 is up by 10.5 s. The last arrow at 12.2 s
    // restarts the count, so scene 3 still shows at 21 s and scene 1 at 22.3 s. Space at 27.3 s
    // pauses; a step while paused moves one scene, and resuming at 61.1 s moves on at once, so
    // scene 1 is back by 71.2 s.
    std::string viewer = VIEWER_PRELUDE + R"JS(
  at(500, function () { note('start'); });
  at(10500, function () { note('advanced'); });
  at(11500, function () { note('settled'); });
  at(12000, function () { key('ArrowUp'); note('otherKey'); });
  at(12050, function () { key('ArrowRight'); note('right'); });
  at(12100, function () { key('ArrowRight'); note('wrapped'); });
  at(12200, function () { key('ArrowLeft'); note('left'); });
  at(21000, function () { note('countRestartedByArrow'); });
  at(22300, function () { note('advancedAfterArrow'); });
  at(27300, function () { note('beforePause', key(' ')); note('paused'); });
  at(60000, function () { note('stillPaused'); });
  at(60100, function () { key('ArrowRight'); note('stepWhilePaused'); });
  at(61000, function () { note('stepWhilePausedLater'); });
  at(61100, function () { key(' '); note('resumed'); });
  at(71200, function () { note('advancedAfterResume'); finish(); });
})();
)JS";
    ChromiumRun chromium;
    // The budget of 75 s leaves room after the last action at 71.2 s.
    Json result = chromium.run(buildBroadcastPage(threeSceneShow()), viewer, 75000);
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result["errors"], Json::array());
    EXPECT_EQ(result["foreign"], Json::array());
    EXPECT_EQ(result["label"], HOSTILE_TITLE);
    EXPECT_EQ(result["bold"], 0);

    std::map<std::string, Json> notes;
    for (const auto& note : result["notes"]) notes[note["label"].get<std::string>()] = note;
    // Labels are unique, so all 16 notes land in the map.
    ASSERT_EQ(notes.size(), 16u);
    const auto sceneOf = [&](const std::string& label) { return notes[label]["meta"].get<std::string>(); };

    EXPECT_EQ(sceneOf("start"), "S1 E1 • SCENE 1 OF 3");
    EXPECT_EQ(notes["start"]["title"], "Pilot Opens");
    EXPECT_EQ(notes["start"]["desc"], HOSTILE_DESC);
    EXPECT_EQ(notes["start"]["docTitle"], HOSTILE_TITLE + " - Broadcast Archive");
    EXPECT_EQ(notes["start"]["media"], "IMG");
    EXPECT_EQ(notes["start"]["progress"], "100%");
    EXPECT_EQ(notes["start"]["isPaused"], false);
    EXPECT_EQ(notes["start"]["pausedShown"], false);

    EXPECT_EQ(sceneOf("advanced"), "S1 E1 • SCENE 2 OF 3");
    EXPECT_EQ(notes["advanced"]["media"], "VIDEO");
    EXPECT_EQ(notes["advanced"]["mediaMuted"], true);
    EXPECT_EQ(notes["advanced"]["layers"], 2);  // the outgoing layer is still fading
    EXPECT_EQ(notes["settled"]["layers"], 1);

    EXPECT_EQ(sceneOf("otherKey"), "S1 E1 • SCENE 2 OF 3");
    EXPECT_EQ(sceneOf("right"), "S1 E1 • SCENE 3 OF 3");
    EXPECT_EQ(sceneOf("wrapped"), "S1 E1 • SCENE 1 OF 3");
    EXPECT_EQ(sceneOf("left"), "S1 E1 • SCENE 3 OF 3");
    EXPECT_EQ(sceneOf("countRestartedByArrow"), "S1 E1 • SCENE 3 OF 3");
    EXPECT_EQ(sceneOf("advancedAfterArrow"), "S1 E1 • SCENE 1 OF 3");

    EXPECT_EQ(notes["beforePause"]["extra"], true);  // Space's default action suppressed
    EXPECT_EQ(notes["paused"]["isPaused"], true);
    EXPECT_EQ(notes["paused"]["pausedShown"], true);
    // The paused bar's width is a fixed pixel value, neither full nor empty, and must not change
    // over the next 33 seconds.
    std::string frozen = notes["paused"]["progress"];
    EXPECT_NE(frozen, "100%");
    EXPECT_NE(frozen, "0");
    EXPECT_EQ(frozen.substr(frozen.size() - 2), "px");

    EXPECT_EQ(sceneOf("stillPaused"), "S1 E1 • SCENE 1 OF 3");
    EXPECT_EQ(notes["stillPaused"]["progress"], frozen);
    EXPECT_EQ(sceneOf("stepWhilePaused"), "S1 E1 • SCENE 2 OF 3");
    EXPECT_EQ(notes["stepWhilePaused"]["isPaused"], true);
    EXPECT_EQ(sceneOf("stepWhilePausedLater"), "S1 E1 • SCENE 2 OF 3");
    // A step while paused resets the bar, which the browser may report as 0 or 0px.
    EXPECT_TRUE(notes["stepWhilePausedLater"]["progress"] == "0" ||
                notes["stepWhilePausedLater"]["progress"] == "0px");

    // Resuming moves on to the next scene at once, not the one that was paused.
    EXPECT_EQ(sceneOf("resumed"), "S1 E1 • SCENE 3 OF 3");
    EXPECT_EQ(notes["resumed"]["isPaused"], false);
    EXPECT_EQ(notes["resumed"]["pausedShown"], false);
    EXPECT_EQ(sceneOf("advancedAfterResume"), "S1 E1 • SCENE 1 OF 3");
}

TEST(BroadcastPageInChromium, OneSceneShowRendersAfreshAndEmptyShowSaysSo) {
    if (!ChromiumRun::available()) GTEST_SKIP() << "no Chromium";
    Json single = threeSceneShow();
    single["scenes"] = Json::array({single["scenes"][0]});
    // With one scene the page still brings in a new layer when the scene time runs out, so at 10.3
    // s two layers show and by 12 s the old one has gone.
    std::string viewer = VIEWER_PRELUDE + R"JS(
  at(500, function () { note('start'); });
  at(10300, function () { note('again'); });
  at(12000, function () { note('settled'); finish(); });
})();
)JS";
    ChromiumRun chromium;
    Json result = chromium.run(buildBroadcastPage(single), viewer, 13000);
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result["errors"], Json::array());
    ASSERT_EQ(result["notes"].size(), 3u);
    EXPECT_EQ(result["notes"][0]["meta"], "S1 E1 • SCENE 1 OF 1");
    // A fresh layer came in over the old one, which then left the stage.
    EXPECT_EQ(result["notes"][1]["meta"], "S1 E1 • SCENE 1 OF 1");
    EXPECT_EQ(result["notes"][1]["layers"], 2);
    EXPECT_EQ(result["notes"][2]["layers"], 1);

    // An empty list, null and a list without objects all count as no scenes: the message shows,
    // the keys change nothing, and no layer or pause state appears.
    for (Json scenes : {Json::array(), Json(nullptr), Json::array({"not a scene", 7})}) {
        Json empty = threeSceneShow();
        empty["scenes"] = scenes;
        std::string emptyViewer = VIEWER_PRELUDE + R"JS(
  at(200, function () { note('start', key('ArrowRight')); key(' '); note('afterKeys'); finish(); });
})();
)JS";
        ChromiumRun again;
        // One second of virtual time is enough, since the viewer acts at 200 ms and finishes at
        // once.
        Json offAir = again.run(buildBroadcastPage(empty), emptyViewer, 1000);
        ASSERT_TRUE(offAir.is_object()) << scenes;
        EXPECT_EQ(offAir["errors"], Json::array()) << scenes;
        EXPECT_EQ(offAir["notes"][0]["desc"], "This show has no scenes to broadcast.");
        EXPECT_EQ(offAir["notes"][1]["layers"], 0);
        EXPECT_EQ(offAir["notes"][1]["isPaused"], false);
    }
}

}  // namespace
}  // namespace reelwright::studio
