/*
 * Builds the error body every route sends: an error object holding only the non-empty code, type
 * and message, plus a quorvel object only when a fix list or class is given.
 */
#include "protocol.h"

namespace reelwright::sim {

Json errorBody(const std::string& code, const std::string& message, const std::vector<std::string>& fix,
               const std::string& cls, const std::string& type) {
    Json error = Json::object();
    if (!code.empty()) error["code"] = code;
    if (!type.empty()) error["type"] = type;
    if (!message.empty()) error["message"] = message;
    Json body = {{"error", error}};
    if (!fix.empty() || !cls.empty()) {
        Json q = Json::object();
        if (!fix.empty()) q["fix"] = fix;
        if (!cls.empty()) q["class"] = cls;
        body["quorvel"] = q;
    }
    return body;
}

}  // namespace reelwright::sim
