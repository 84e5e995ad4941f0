/*
 * Turns failed runtime answers into QuorvelError values worded for the user. A fixed table maps
 * runtime error codes to user texts. shapeRuntimeError reads the answer's error and quorvel
 * objects and picks the code and message by precedence. It then overrides the message for
 * authentication failures and for 404s that carry no message. userText renders a finished error
 * with its suggested fixes, and runtimeUnreachable stands for requests that got no answer at all.
 */
#include "runtime/runtime_errors.h"

#include "platform/http_client.h"
#include "platform/json.h"
#include "runtime/json_read.h"
#include "runtime/runtime_settings.h"
#include "runtime/url.h"

namespace reelwright::runtime {

// runtimeErrorText scans these rows in order for an exact match, so only the first row of a
// repeated code could ever be returned. Three of the key codes share one text.
const std::array<std::pair<std::string_view, std::string_view>, 27> runtimeErrorTexts = {{
    {"class_carrier_unsupported", "That class does not ride chat on this runtime; it runs as a job."},
    {"class_not_ready", "No model of that kind is loaded, and this mode will not wait. Try the same job without Fast."},
    {"class_no_capacity", "That model would only fit if something else stopped first. Free memory in Quorvel, or pick a lighter mode."},
    {"class_no_route", "Quorvel has no route for that job on this request."},
    {"class_gated", "That modality is switched off in Quorvel (Setup › Media)."},
    {"class_floor_blocked", "Every route for that job is above your privacy floor. Lower the floor or use a .local mode."},
    {"class_endpoint_mismatch", "Reelwright asked for two different model classes at once. This is a bug — please report it."},
    {"class_unknown", "Quorvel does not recognise that mode."},
    {"mode_not_permitted", "Reelwright's mode set in Quorvel does not include that mode. Widen it in the runtime's app policy."},
    {"plan_too_deep", "That request needs too many model classes in sequence for one call."},
    {"admission_timed_out", "A model was still loading when the request timed out. It is probably up now — try again."},
    {"fusion_single_core", "Fusion is not available for a class that runs one core at a time. Pick another disposition."},
    {"cluster_unbound", "Quorvel Cluster needs a cluster named. Set one in Settings, or pick a different mode."},
    {"curator_unbound", "That cluster has no curator bound. Bind one in Quorvel first."},
    {"curator_lane_missing", "The bound curator's lane is not on this box any more. Re-bind it in Quorvel."},
    {"curator_window_too_small", "The bound curator's context window is below the curator floor."},
    {"cluster_class_unsupported", "Cluster mode cannot serve that job. Use Auto, Deep or Local for this step."},
    {"cluster_busy", "Another curation of that cluster is already running. Try again shortly."},
    {"persist_not_permitted", "Reelwright may not write to the dusk ledger. Cluster persist stays off."},
    {"artifact_expired", "The generated file expired before it could be downloaded. Re-run the render."},
    {"no_provider_configured", "Quorvel has no provider configured for that route. Add a key inside the runtime."},
    {"runtime_model_missing", "The model Quorvel wanted is not installed. Install it in the runtime, or pick another mode."},
    {"engine_timeout", "The Quorvel engine timed out on that render."},
    {"unauthorized", "Quorvel rejected the key Reelwright sent. Open Command Center › Quorvel and paste the runtime key."},
    {"invalid_api_key", "Quorvel rejected the key Reelwright sent. Open Command Center › Quorvel and paste the runtime key."},
    {"missing_api_key", "This Quorvel Runtime requires a key and Reelwright has none. Open Command Center › Quorvel and paste the runtime key."},
    {"authentication_error", "Quorvel rejected the key Reelwright sent. Open Command Center › Quorvel and paste the runtime key."},
}};

// These serve as the default fixes when an authentication failure arrives without fixes of its
// own.
const std::array<std::string_view, 2> runtimeKeyHints = {
    "Paste the runtime key in Command Center › Quorvel › Runtime Key, or paste or scan its connect link",
    "Copy it from the runtime (Setup › Access), or start the runtime with auth off",
};

// With message "M" and fixes {"A", "B"} the result is "M Try: A · B". With no fixes it is only the
// message.
std::string QuorvelError::userText() const {
    std::string text = what();
    if (fix_.empty()) return text;
    text += " Try: ";
    for (std::size_t i = 0; i < fix_.size(); ++i) {
        if (i > 0) text += " · ";
        text += fix_[i];
    }
    return text;
}

// Returns nullopt for any code not in the table, including a bare status such as "502" used as a
// fallback code.
std::optional<std::string> runtimeErrorText(std::string_view code) {
    for (const auto& [rowCode, text] : runtimeErrorTexts)
        if (rowCode == code) return std::string(text);
    return std::nullopt;
}

std::vector<std::string> runtimeKeyHintList() {
    return {std::string(runtimeKeyHints[0]), std::string(runtimeKeyHints[1])};
}

// Status 0 marks that no HTTP answer arrived, unlike every shaped error, which carries the real
// status.
QuorvelError runtimeUnreachable() {
    return QuorvelError(RUNTIME_UNREACHABLE_MESSAGE, "runtime_unreachable", 0,
                        {"Start Quorvel Runtime", "Run Auto Detect in Command Center"});
}

QuorvelError shapeRuntimeError(const platform::HttpResponse& response, bool placeholderSent,
                               const std::string& url) {
    // A body that fails to parse counts as an empty object, so every later lookup finds nothing
    // and the status-based fallbacks apply.
    Json body = parseJsonOr(response.body, Json::object());
    Json error = objectAt(body, "error");
    Json quorvel = objectAt(body, "quorvel");
    std::string status = std::to_string(response.status);

    // Code precedence is error.code, then error.type, then the status as text. A bare 502
    // therefore gets code "502", which matches no table row.
    std::string code = textAt(error, "code").value_or(textAt(error, "type").value_or(status));
    std::vector<std::string> fix = textListAt(quorvel, "fix").value_or(std::vector<std::string>{});
    std::optional<std::string> errorMessage = textAt(error, "message");

    std::string message;
    std::optional<std::string> row = runtimeErrorText(code);
    // For these two codes the runtime's own message is more specific, so it wins over the table.
    // For other codes the table text wins, then the runtime's message, then a generic "returned
    // <status>" line.
    if ((code == "class_no_route" || code == "class_carrier_unsupported") && errorMessage) {
        message = *errorMessage;
    } else if (row) {
        message = *row;
    } else if (errorMessage) {
        message = *errorMessage;
    } else {
        message = "Quorvel returned " + status + ".";
    }

    // A 401 always gets key wording. A 403 gets it only when its code has no table row, so a 403
    // with mode_not_permitted keeps its table text. The wording depends on whether the placeholder
    // key was sent.
    if (response.status == 401 || (response.status == 403 && !row)) {
        message = placeholderSent
                      ? std::string("This Quorvel Runtime requires a key, and Reelwright sent the default ") +
                            RUNTIME_KEY_PLACEHOLDER +
                            " placeholder because no Runtime Key is set. Open Command Center › Quorvel and paste "
                            "the runtime key."
                      : *runtimeErrorText("unauthorized");
        // Fixes sent by the runtime are kept; the key hints fill in only when there were none.
        if (fix.empty()) fix = runtimeKeyHintList();
    }
    // This runs last and so replaces any table text chosen above, but only when the runtime gave
    // no message. A url that fails to parse or has an empty path is shown as "/".
    if (response.status == 404 && !errorMessage) {
        std::string path = "/";
        if (auto parsed = parseUrl(url); parsed && !parsed->path.empty()) path = parsed->path;
        message = "This Quorvel build does not serve that route (" + path + ").";
    }
    // The class comes from quorvel.class and stays absent when the answer names none.
    return QuorvelError(message, code, response.status, fix, textAt(quorvel, "class"));
}

}  // namespace reelwright::runtime
