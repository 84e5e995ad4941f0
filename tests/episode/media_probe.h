#pragma once
// Debian's ffprobe and ffmpeg, run on a rendered file: what an outside player sees in it.
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "platform/json.h"

namespace reelwright::testing {

struct CommandResult {
    int status = -1;
    std::string out;
};

inline CommandResult runCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    result.status = ::pclose(pipe);
    return result;
}

inline std::string quoted(const std::filesystem::path& file) { return "'" + file.string() + "'"; }

// {"streams": [...], "format": {...}}
inline Json probe(const std::filesystem::path& file) {
    auto r = runCommand("ffprobe -v error -show_streams -show_format -of json " + quoted(file));
    return r.status == 0 ? Json::parse(r.out, nullptr, false) : Json();
}

inline double probedDuration(const std::filesystem::path& file) {
    Json p = probe(file);
    return p.is_object() ? std::stod(p["format"]["duration"].get<std::string>()) : -1;
}

// The codec names of the streams of one type ("video", "audio", "subtitle").
inline std::vector<std::string> codecsOf(const Json& probed, const std::string& type) {
    std::vector<std::string> out;
    for (const auto& s : probed["streams"]) {
        if (s["codec_type"] == type) out.push_back(s["codec_name"]);
    }
    return out;
}

// The subtitle track's cues as ffmpeg reads them back, converted to WebVTT.
inline std::string subtitleTrackAsWebvtt(const std::filesystem::path& file) {
    return runCommand("ffmpeg -v error -i " + quoted(file) + " -map 0:s:0 -f webvtt - 2>/dev/null").out;
}

inline std::size_t cueCount(const std::string& webvtt) {
    std::size_t n = 0;
    for (auto at = webvtt.find("-->"); at != std::string::npos; at = webvtt.find("-->", at + 3)) ++n;
    return n;
}

// Everything ffmpeg complains about while decoding every stream in full; empty for a clean file.
inline std::string decodeErrors(const std::filesystem::path& file) {
    // The subtitles are decoded too: re-encoded as ASS, which the null output takes.
    return runCommand("ffmpeg -v error -i " + quoted(file) + " -map 0 -c:s ass -f null - 2>&1").out;
}

// The mean loudness in dB of the sound from `start` for `seconds` (about -91 for silence).
inline double meanVolume(const std::filesystem::path& file, double start, double seconds) {
    auto r = runCommand("ffmpeg -v info -ss " + std::to_string(start) + " -t " + std::to_string(seconds) + " -i " +
                        quoted(file) + " -map 0:a:0 -af volumedetect -f null - 2>&1");
    std::smatch m;
    if (!std::regex_search(r.out, m, std::regex("mean_volume: (-?[0-9.]+) dB"))) return 0;
    return std::stod(m[1]);
}

// One frame at `at` seconds as RGB24 bytes.
inline std::string frameAt(const std::filesystem::path& file, double at) {
    return runCommand("ffmpeg -v error -ss " + std::to_string(at) + " -i " + quoted(file) +
                      " -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null")
        .out;
}

}  // namespace reelwright::testing
