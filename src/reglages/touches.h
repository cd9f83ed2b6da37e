// The fixed table of key names a shortcut may use (KeyboardEvent.code values).
#pragma once

#include <span>
#include <string_view>

// The 98 names, in table order.
std::span<const std::string_view> table_touches();
// Exact, case-sensitive look-up: the table's own entry, or null when unknown.
const std::string_view* chercher_touche(std::string_view nom);
