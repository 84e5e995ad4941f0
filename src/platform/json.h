#pragma once
// Records keep every key they came with, in order, so all studio JSON is ordered.
#include <nlohmann/json.hpp>

namespace reelwright {
using Json = nlohmann::ordered_json;
}
