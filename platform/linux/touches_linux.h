// The Linux input event code (linux/input-event-codes.h) of each portable key name.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// None when the name is unknown.
std::optional<uint16_t> code_evdev(std::string_view nom);
// Every code of the table, in table order: the keys the virtual keyboard declares.
std::vector<uint16_t> codes_evdev();
