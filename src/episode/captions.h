#pragma once
// Subtitle cues: a scene's description in readable lines, as WebVTT and as the ASS event text that
// FFmpeg's subtitle encoders take.
#include <string>
#include <vector>

namespace reelwright::episode {

inline constexpr std::size_t CAPTION_LINE_CHARS = 42;
inline constexpr std::size_t CAPTION_MAX_CHARS = 600;

// Words wrapped into lines of at most maxChars characters (a longer word gets a line of its own,
// cut); whitespace and control characters collapse to single spaces; text beyond CAPTION_MAX_CHARS
// ends with "…".
std::vector<std::string> captionLines(const std::string& text, std::size_t maxChars = CAPTION_LINE_CHARS);

// "HH:MM:SS.mmm"
std::string webvttTime(double seconds);
// One cue block, its lines escaped for WebVTT, ending with a blank line.
std::string webvttCue(std::size_t number, double start, double end, const std::vector<std::string>& lines);
inline constexpr const char* WEBVTT_HEADER = "WEBVTT\n\n";

// The event text of an ASS dialogue line ("0,0,Default,,0,0,0,,line\Nline"), override braces and
// backslashes taken out; with htmlSafe the WebVTT markup characters are escaped too.
std::string assDialogue(const std::vector<std::string>& lines, bool htmlSafe);
// The ASS header FFmpeg's text subtitle encoders need.
std::string assHeader(int width, int height);

}  // namespace reelwright::episode
