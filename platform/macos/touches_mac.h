// The macOS virtual key code (kVK constants) of each portable key name.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// None when the name is unknown or a Mac keyboard has no such key ("Insert").
std::optional<uint16_t> code_mac(std::string_view nom);
