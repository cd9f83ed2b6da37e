// QR codes of short texts (the tablet address), through libqrencode.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The symbol of `texte`, row by row from the top: '1' a dark module, '0' a light one; square,
// without the quiet zone. Empty when the text cannot be encoded (too long, memory).
std::vector<std::string> modules_qr(std::string_view texte);
