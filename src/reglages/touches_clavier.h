// The fixed table of keyboard key names a shortcut may use (KeyboardEvent.code values); the
// deck's own keys are Touche, in config.h.
#pragma once

#include <span>
#include <string_view>

// The 98 names, in table order.
std::span<const std::string_view> table_touches_clavier();
// Exact, case-sensitive look-up: the table's own entry, or null when unknown.
const std::string_view* chercher_touche_clavier(std::string_view nom);
