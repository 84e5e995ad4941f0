#pragma once
// Answers in the runtime protocol's shapes.
#include <string>
#include <vector>

#include "sim_util.h"

namespace reelwright::sim {

struct Answer {
    int status = 200;
    Json body;
};

struct FileAnswer {
    int status = 200;
    std::string bytes;
    std::string mime;
    Json error;  // the body when status is not 2xx
};

// {"error": {code, type, message}, "quorvel": {fix, class}}; empty parts are left out.
Json errorBody(const std::string& code, const std::string& message, const std::vector<std::string>& fix = {},
               const std::string& cls = {}, const std::string& type = {});

inline Answer errorAnswer(int status, const std::string& code, const std::string& message) {
    return {status, errorBody(code, message)};
}

}  // namespace reelwright::sim
