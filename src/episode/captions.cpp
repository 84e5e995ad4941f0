/*
 * Turns a scene's description into caption lines and writes them as WebVTT cue blocks or as ASS
 * event text with its script header. captionLines first collapses whitespace, then caps the text
 * at CAPTION_MAX_CHARS and wraps it; webvttCue and assDialogue take the resulting lines and escape
 * them for their format. Lengths are counted in UTF-8 characters by counting lead bytes, so cuts
 * fall only between characters.
 */
#include "episode/captions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace reelwright::episode {

namespace {

// Characters, not bytes: a UTF-8 lead byte starts one.
std::size_t charCount(const std::string& text) {
    std::size_t n = 0;
    // Continuation bytes have the form 10xxxxxx, so "é" (C3 A9) counts as one character.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// The first maxChars characters of text.
std::string cutChars(const std::string& text, std::size_t maxChars) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The counter advances only on lead bytes and returns at the lead byte of character
        // maxChars+1, so a multi-byte character is never split.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && n++ == maxChars) return text.substr(0, i);
    }
    return text;
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (unsigned char c : text) {
        // Any byte up to space, or DEL, separates words; bytes of 0x80 and above stay inside
        // words, so non-ASCII spaces are kept as they are.
        if (c <= 0x20 || c == 0x7f) {
            if (!word.empty()) out.push_back(std::move(word));
            word.clear();
        } else {
            word += static_cast<char>(c);
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains `from`, such as
    // "--&gt;" for "-->", is not scanned again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Only the three markup characters are escaped; quotes pass through unchanged.
std::string htmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

}  // namespace

std::vector<std::string> captionLines(const std::string& text, std::size_t maxChars) {
    std::string joined;
    for (const auto& word : words(text)) joined += (joined.empty() ? "" : " ") + word;
    // Cut to 599 characters plus the one-character ellipsis, so the capped text is exactly
    // CAPTION_MAX_CHARS long.
    if (charCount(joined) > CAPTION_MAX_CHARS) joined = cutChars(joined, CAPTION_MAX_CHARS - 1) + "\xE2\x80\xA6";
    std::vector<std::string> lines;
    std::string line;
    for (auto word : words(joined)) {
        // A word longer than maxChars first ends the pending line, then gives up
        // maxChars-character pieces, each on a line of its own; a 50-character word with a limit
        // of 42 gives a full line, and its last 8 characters join the words that follow.
        while (charCount(word) > maxChars) {
            if (!line.empty()) lines.push_back(std::move(line));
            line.clear();
            std::string head = cutChars(word, maxChars);
            lines.push_back(head);
            word = word.substr(head.size());
        }
        // The word is empty here when its length was an exact multiple of maxChars.
        if (word.empty()) continue;
        // The 1 accounts for the joining space.
        if (!line.empty() && charCount(line) + 1 + charCount(word) > maxChars) {
            lines.push_back(std::move(line));
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

std::string webvttTime(double seconds) {
    // Negative times clamp to zero and the value is rounded to milliseconds: 3725.5 s gives
    // "01:02:05.500", and hours keep counting past 24.
    auto ms = static_cast<long long>(std::llround(std::max(0.0, seconds) * 1000));
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                  ms % 1000);
    return text;
}

std::string webvttCue(std::size_t number, double start, double end, const std::vector<std::string>& lines) {
    std::string cue = std::to_string(number) + "\n" + webvttTime(start) + " --> " + webvttTime(end) + "\n";
    // "-->" inside a cue's text would end it early in some readers.
    for (const auto& line : lines) cue += replaceAll(htmlEscape(line), "-->", "--&gt;") + "\n";
    return cue + "\n";
}

std::string assDialogue(const std::vector<std::string>& lines, bool htmlSafe) {
    std::string text;
    for (const auto& line : lines) {
        std::string clean;
        // A brace would open an ASS override block and a backslash would start an escape, so they
        // become plain look-alikes.
        for (char c : line) clean += c == '{' ? '(' : c == '}' ? ')' : c == '\\' ? '/' : c;
        if (htmlSafe) clean = replaceAll(htmlEscape(clean), "-->", "--&gt;");
        // "\N" is ASS's hard line break.
        text += (text.empty() ? "" : "\\N") + clean;
    }
    // The fields before the text hold zeros, the Default style and an empty name and effect; no
    // start or end time is in them.
    return "0,0,Default,,0,0,0,," + text;
}

std::string assHeader(int width, int height) {
    // PlayRes sets the script's coordinate space to the frame size; in the style, Alignment 2 is
    // bottom centre, with a white fill, a 1-pixel black outline and 10-pixel margins.
    return "[Script Info]\nScriptType: v4.00+\nPlayResX: " + std::to_string(width) + "\nPlayResY: " +
           std::to_string(height) +
           "\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
           "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
           "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
           "Style: Default,DejaVu Sans,24,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0\n\n"
           "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
}

}  // namespace reelwright::episode
