// HMAC-SHA256 over the platform's SHA-256, and a comparison that takes the same time wherever
// two texts differ.
#pragma once

#include <array>
#include <string_view>

std::array<unsigned char, 32> hmac_sha256(std::string_view cle, std::string_view message);

// Equal length and bytes; every byte is looked at, so the time says nothing of where they differ.
bool egal_en_temps_constant(std::string_view a, std::string_view b);
