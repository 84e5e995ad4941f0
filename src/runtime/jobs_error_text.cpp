#include "runtime/jobs_error_text.h"

#include <string_view>

namespace reelwright::runtime {

namespace {

void eraseAll(std::string& text, std::string_view part) {
    if (part.empty()) return;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
}

// " on /jobs/..." up to the end of the path: the status the runtime answered says enough.
void erasePaths(std::string& text) {
    for (std::size_t at = text.find(" on /"); at != std::string::npos; at = text.find(" on /", at)) {
        std::size_t end = text.find_first_of(" )", at + 5);
        if (end == std::string::npos) end = text.size();
        if (end > at + 5 && text[end - 1] == '.') --end;  // the sentence's own full stop stays
        text.erase(at, end - at);
    }
}

}  // namespace

std::string jobsErrorUserText(const DuskmillMediaError& error) {
    std::string text = error.what();
    const std::string job = error.jobId().value_or("");
    const std::string make = error.makeId().value_or("");
    if (!job.empty() && !make.empty()) eraseAll(text, " (job " + job + ", make " + make + ")");
    erasePaths(text);
    for (const std::string& id : {job, make}) {
        if (id.empty()) continue;
        eraseAll(text, " " + id);
        eraseAll(text, id);
    }
    return text;
}

}  // namespace reelwright::runtime
