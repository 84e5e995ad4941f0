#pragma once
// The standalone page that plays one show full-screen, scene after scene, in any browser.
#include <ostream>
#include <string>

#include "platform/json.h"
#include "studio/json_stream.h"

namespace reelwright::studio {

// The show embedded whole (media expanded through media when given); nothing is fetched from
// any other host.
void writeBroadcastPage(std::ostream& out, const Json& show, const MediaExpander* media = nullptr);
std::string buildBroadcastPage(const Json& show, const MediaExpander* media = nullptr);

// Markup text with & < > " ' escaped.
std::string escapeHtml(std::string_view text);

}  // namespace reelwright::studio
