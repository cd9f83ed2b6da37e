// The rules edited settings must meet.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"

// The first problem as a translated message, or none when the pages are acceptable.
std::optional<std::string> valider_pages(const std::vector<Page>& pages);
