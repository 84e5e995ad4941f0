#include "generation/cloud_wire.h"

#include <cctype>

#include "generation/user_error.h"
#include "runtime/jobs_plane.h"

namespace reelwright::generation {

namespace {

constexpr std::size_t MAX_READER_MESSAGE = 400;

bool truthy(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    return true;
}

// Length of the UTF-8 sequence starting with this byte, 1 for a byte that starts none.
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xf0 && lead <= 0xf4) return 4;
    if (lead >= 0xe0) return lead <= 0xef ? 3 : 1;
    if (lead >= 0xc2) return 2;
    return 1;
}

}  // namespace

RuntimeCallContext::RuntimeCallContext(const Collaborators& services) {
    if (!services.jobs) ownJobs_ = std::make_unique<runtime::JobsPlane>();
    context_ = std::make_unique<runtime::RuntimeContext>(runtime::RuntimeContext{
        services.http, services.clock, services.mirrors.store, services.mirrors,
        services.jobs ? *services.jobs : *ownJobs_});
}

RuntimeCallContext::~RuntimeCallContext() = default;

Json readJsonBody(std::string_view body) {
    try {
        return Json::parse(body.begin(), body.end());
    } catch (const Json::exception& error) {
        std::string message = error.what();
        if (message.size() > MAX_READER_MESSAGE) message = firstChars(message, MAX_READER_MESSAGE) + "...";
        throw UserError(message);
    }
}

std::string jsonText(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

const Json* member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

const Json* element(const Json& value, std::size_t index) {
    if (!value.is_array() || index >= value.size()) return nullptr;
    return &value[index];
}

std::optional<std::string> textMember(const Json& value, std::string_view key) {
    const Json* found = member(value, key);
    if (!found || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

bool hasTruthyMember(const Json& value, std::string_view key) {
    const Json* found = member(value, key);
    return found && truthy(*found);
}

std::string displayText(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return jsonText(value);
}

std::string firstChars(std::string_view text, std::size_t units) {
    std::size_t used = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = sequenceLength(static_cast<unsigned char>(text[pos]));
        if (pos + length > text.size()) length = 1;
        for (std::size_t i = 1; i < length; ++i)
            if ((static_cast<unsigned char>(text[pos + i]) & 0xc0) != 0x80) length = 1;
        const std::size_t weight = length == 4 ? 2 : 1;  // outside the BMP: a surrogate pair
        if (used + weight > units) break;
        used += weight;
        pos += length;
    }
    return std::string(text.substr(0, pos));
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

platform::HttpResponse postJson(platform::HttpClient& http, const std::string& url, platform::Headers headers,
                                const Json& body) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = std::move(headers);
    request.body = jsonText(body);
    return http.send(request);
}

platform::HttpResponse getFrom(platform::HttpClient& http, const std::string& url, platform::Headers headers) {
    platform::HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = std::move(headers);
    return http.send(request);
}

}  // namespace reelwright::generation
