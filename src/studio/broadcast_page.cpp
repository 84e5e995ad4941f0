/*
 * Writes one self-contained HTML page that plays a show full-screen. The page is assembled in a
 * fixed order: a head with the escaped title and the inline STYLE, then BODY_BEFORE_LABEL, the
 * title again, BODY_AFTER_LABEL, the show as one JSON value, and finally SCRIPT. In the browser
 * the script keeps only scenes that are plain objects. It shows each scene as a layer, either a
 * looping muted video or a slowly zooming image, cross-fading from the previous one, and moves on
 * every ten seconds. The arrow keys step through scenes and space pauses; a show with no such
 * scenes gets an off-air notice and no timer. The title is the only show text written as markup,
 * and it is escaped first; scene titles and descriptions reach the page only as element text set
 * by the script.
 */
#include "studio/broadcast_page.h"

#include <sstream>

#include "studio/archive.h"

namespace reelwright::studio {
namespace {

// Self-contained: plain CSS in place of the studio's utility classes, and font stacks that fall
// back to locally installed faces, so the page never asks another host for anything.
constexpr const char* STYLE = R"CSS(
  html, body { margin: 0; padding: 0; height: 100%; }
  body { background: #000; color: #fff; font-family: 'Inter', sans-serif; overflow: hidden; cursor: none; }
  #app { position: relative; width: 100vw; height: 100vh; background: #000; overflow: hidden; }
  #stage { position: absolute; inset: 0; }
  .layer { position: absolute; inset: 0; z-index: 10; opacity: 0; transition: opacity 1s ease-in-out; }
  .layer video { width: 100%; height: 100%; object-fit: cover; display: block; }
  .layer img { width: 100%; height: 100%; object-fit: contain; display: block; transform: scale(1); }
  .crt-overlay {
    position: fixed; top: 0; left: 0; width: 100vw; height: 100vh;
    background: linear-gradient(rgba(18, 16, 16, 0) 50%, rgba(0, 0, 0, 0.25) 50%),
                linear-gradient(90deg, rgba(255, 0, 0, 0.06), rgba(0, 255, 0, 0.02), rgba(0, 0, 255, 0.06));
    background-size: 100% 4px, 6px 100%;
    pointer-events: none; z-index: 50;
  }
  .scanline {
    width: 100%; height: 100px; z-index: 51;
    background: linear-gradient(0deg, rgba(0, 0, 0, 0) 0%, rgba(255, 255, 255, 0.05) 50%, rgba(0, 0, 0, 0) 100%);
    opacity: 0.1; position: absolute; bottom: 100%;
    animation: scanline 10s linear infinite; pointer-events: none;
  }
  @keyframes scanline { 0% { bottom: 100%; } 100% { bottom: -100%; } }
  #ui, #exit-hint { opacity: 0; transition: opacity 0.5s ease; }
  body:hover #ui, body:hover #exit-hint { opacity: 1; }
  body.is-paused #ui, body.off-air #ui { opacity: 1; }
  #ui {
    position: absolute; bottom: 0; left: 0; width: 100%; box-sizing: border-box; padding: 32px; z-index: 40;
    background: linear-gradient(to top, rgba(0, 0, 0, 0.9), rgba(0, 0, 0, 0.5), transparent);
  }
  .ui-inner { max-width: 1280px; margin: 0 auto; }
  .ui-row { display: flex; align-items: center; gap: 16px; margin-bottom: 8px; }
  .show-label {
    background: #eab308; color: #000; font-size: 12px; font-weight: 900; text-transform: uppercase;
    letter-spacing: 0.1em; padding: 4px 12px;
  }
  #meta {
    font-family: ui-monospace, 'DejaVu Sans Mono', monospace; font-size: 12px; text-transform: uppercase;
    letter-spacing: 0.1em; color: rgba(255, 255, 255, 0.6);
  }
  #title {
    margin: 0 0 16px; font-size: 30px; font-weight: 900; text-transform: uppercase; font-style: italic;
    letter-spacing: -0.05em; line-height: 1; color: #fff; text-shadow: 0 2px 2px rgba(0, 0, 0, 0.8);
  }
  #desc {
    margin: 0; max-width: 768px; font-family: Georgia, 'DejaVu Serif', serif; font-size: 18px;
    line-height: 1.625; color: rgba(255, 255, 255, 0.9); text-shadow: 0 1px 3px rgba(0, 0, 0, 0.5);
  }
  .track { margin-top: 32px; width: 100%; height: 4px; background: rgba(255, 255, 255, 0.2); border-radius: 9999px; overflow: hidden; }
  #progress { height: 100%; width: 0; background: #eab308; }
  #paused {
    position: absolute; inset: 0; z-index: 50; display: flex; align-items: center; justify-content: center;
    background: rgba(0, 0, 0, 0.4); backdrop-filter: blur(4px); -webkit-backdrop-filter: blur(4px);
    pointer-events: none;
  }
  #paused.hidden { display: none; }
  .pause-mark { background: rgba(0, 0, 0, 0.5); padding: 24px; border-radius: 50%; border: 2px solid rgba(255, 255, 255, 0.2); display: flex; }
  #exit-hint {
    position: absolute; top: 16px; right: 16px; z-index: 50; font-size: 10px; text-transform: uppercase;
    font-family: ui-monospace, 'DejaVu Sans Mono', monospace; color: rgba(255, 255, 255, 0.3);
  }
  @media (min-width: 768px) {
    #ui { padding: 48px; }
    #title { font-size: 60px; }
    #desc { font-size: 24px; }
  }
)CSS";

// Ends inside the show-label span, so whatever is written next becomes that label's text;
// writeBroadcastPage puts the escaped title here, the same text used in the head's title element.
constexpr const char* BODY_BEFORE_LABEL = R"HTML(<body>
<div id="app">
  <div id="stage"></div>
  <div class="crt-overlay"></div>
  <div class="scanline"></div>
  <div id="ui">
    <div class="ui-inner">
      <div class="ui-row">
        <span class="show-label">)HTML";

// Ends in the middle of a script statement, "var show = ". The JSON written right after this piece
// is the value being assigned, and SCRIPT opens with ";" to end that statement. If the three
// writes change order or anything else is written between them, the page's script breaks.
constexpr const char* BODY_AFTER_LABEL = R"HTML(</span>
        <span id="meta"></span>
      </div>
      <h1 id="title"></h1>
      <p id="desc"></p>
      <div class="track"><div id="progress"></div></div>
    </div>
  </div>
  <div id="paused" class="hidden">
    <div class="pause-mark">
      <svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 24 24" fill="none" stroke="#fff" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="10"/><line x1="10" y1="15" x2="10" y2="9"/><line x1="14" y1="15" x2="14" y2="9"/></svg>
    </div>
  </div>
  <div id="exit-hint">[SPACE] PAUSE • [ARROWS] NAV</div>
</div>
<script>
(function () {
  var show = )HTML";

// Scene texts reach the page only through textContent and element properties, never as markup.
constexpr const char* SCRIPT = R"JS(;
  var SLIDE_MS = 10000;
  var scenes = (Array.isArray(show.scenes) ? show.scenes : []).filter(function (s) {
    return s !== null && typeof s === 'object' && !Array.isArray(s);
  });
  var index = 0;
  var playing = true;
  var timer = null;
  var progressStart = null;
  var stage = document.getElementById('stage');
  var titleEl = document.getElementById('title');
  var descEl = document.getElementById('desc');
  var metaEl = document.getElementById('meta');
  var progress = document.getElementById('progress');
  var pausedEl = document.getElementById('paused');

  function text(value) {
    if (value === undefined || value === null) return '';
    return typeof value === 'string' ? value : String(value);
  }

  function render() {
    var scene = scenes[index];
    var layer = document.createElement('div');
    layer.className = 'layer';
    if (scene.videoUrl) {
      var video = document.createElement('video');
      video.src = text(scene.videoUrl);
      video.autoplay = true;
      video.loop = true;
      video.muted = true;
      video.playsInline = true;
      video.setAttribute('playsinline', '');
      layer.appendChild(video);
    } else {
      var img = document.createElement('img');
      img.alt = '';
      img.src = text(scene.imageUrl);
      img.style.transform = 'scale(1)';
      layer.appendChild(img);
      setTimeout(function () {
        img.style.transition = 'transform 20s linear';
        img.style.transform = 'scale(1.1)';
      }, 50);
    }
    Array.prototype.slice.call(stage.children).forEach(function (old) {
      old.style.zIndex = '0';
      old.style.opacity = '0';
      setTimeout(function () {
        if (old.parentNode) old.parentNode.removeChild(old);
      }, 1000);
    });
    stage.appendChild(layer);
    void layer.offsetWidth;
    layer.style.opacity = '1';

    titleEl.textContent = text(scene.title);
    descEl.textContent = text(scene.description);
    metaEl.textContent = 'S1 E1 \u2022 SCENE ' + (index + 1) + ' OF ' + scenes.length;

    if (progressStart !== null) clearTimeout(progressStart);
    progressStart = null;
    progress.style.transition = 'none';
    progress.style.width = '0';
    if (playing) {
      progressStart = setTimeout(function () {
        progressStart = null;
        progress.style.transition = 'width ' + SLIDE_MS + 'ms linear';
        progress.style.width = '100%';
      }, 50);
    }
  }

  function resetTimer() {
    if (timer !== null) clearInterval(timer);
    timer = null;
    if (playing) timer = setInterval(next, SLIDE_MS);
  }

  function next() {
    index = (index + 1) % scenes.length;
    render();
    resetTimer();
  }

  function previous() {
    index = (index - 1 + scenes.length) % scenes.length;
    render();
    resetTimer();
  }

  function togglePlay() {
    playing = !playing;
    if (playing) {
      document.body.classList.remove('is-paused');
      pausedEl.classList.add('hidden');
      next();
    } else {
      document.body.classList.add('is-paused');
      pausedEl.classList.remove('hidden');
      if (timer !== null) clearInterval(timer);
      timer = null;
      if (progressStart !== null) clearTimeout(progressStart);
      progressStart = null;
      var drawn = getComputedStyle(progress).width;
      progress.style.transition = 'none';
      progress.style.width = drawn;
    }
  }

  if (scenes.length === 0) {
    document.body.classList.add('off-air');
    metaEl.textContent = 'OFF AIR';
    titleEl.textContent = 'No scenes yet';
    descEl.textContent = 'This show has no scenes to broadcast.';
    return;
  }

  window.addEventListener('keydown', function (event) {
    if (event.key === 'ArrowRight') {
      next();
    } else if (event.key === 'ArrowLeft') {
      previous();
    } else if (event.key === ' ' || event.code === 'Space') {
      event.preventDefault();
      togglePlay();
    }
  });

  render();
  resetTimer();
})();
</script>
</body>
</html>)JS";

}  // namespace

// Checks each byte on its own and replaces the five characters that matter in markup text and
// quoted attribute values with entities. Bytes of multibyte UTF-8 characters never equal these
// ASCII characters, so they pass through unchanged. Example: Tom's <Show> & more becomes Tom&#39;s
// &lt;Show&gt; &amp; more.
std::string escapeHtml(std::string_view text) {
    std::string out;
    // The input size is only a lower bound on the result; each escape adds four to five bytes, and
    // the string grows past the reservation as needed.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// Streams the page straight to out rather than building it in memory first, since the show is
// embedded whole and may carry expanded media. buildBroadcastPage is this same output collected
// into a string.
void writeBroadcastPage(std::ostream& out, const Json& show, const MediaExpander* media) {
    // Escaped once and used twice, in the head's title and in the visible label. When the show has
    // no title, showTitleText gives an empty string, so the tab reads " - Broadcast Archive" and
    // the label is empty.
    const std::string title = escapeHtml(showTitleText(show));
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n"
        << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
        << "<title>" << title << " - Broadcast Archive</title>\n"
        << "<style>" << STYLE << "</style>\n</head>\n"
        << BODY_BEFORE_LABEL << title << BODY_AFTER_LABEL;
    // The JSON lands inside the script element that BODY_AFTER_LABEL opened, not in markup text,
    // so it goes through writeJson with the script-bound option rather than through escapeHtml.
    JsonStreamOptions options;
    options.scriptSafe = true;
    // The caller's expander is passed on unchanged. A null expander is the default and leaves
    // media references as they stand in the show.
    options.media = media;
    writeJson(out, show, options);
    // Closes the assignment, then adds the player script and the closing body and html tags; the
    // page ends at </html> with no trailing line feed.
    out << SCRIPT;
}

// Suits callers that need the page as one string; the text is the same as writeBroadcastPage
// writes for the same show and media.
std::string buildBroadcastPage(const Json& show, const MediaExpander* media) {
    std::ostringstream out;
    writeBroadcastPage(out, show, media);
    return out.str();
}

}  // namespace reelwright::studio
