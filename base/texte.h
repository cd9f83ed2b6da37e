// Byte-level text helpers for ASCII syntax (headers, host names, key files, language codes).
#pragma once

#include <span>
#include <string>
#include <string_view>

// The text without the bytes of `blancs` at either end.
std::string_view rogner(std::string_view texte, std::string_view blancs);

// The text with A to Z lowered; every other byte as it is.
std::string minuscules_ascii(std::string_view texte);

// Two lower-case hexadecimal digits per byte.
std::string en_hex(std::span<const unsigned char> octets);
