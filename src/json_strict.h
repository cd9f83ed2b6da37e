// Strict JSON reading shared by the settings file and request bodies.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "attendu.h"

// One JSON value with optional surrounding whitespace; a member that occurs twice in any object
// is an error. The error is the reader's message.
Attendu<nlohmann::json> analyser_strict(std::string_view texte);
