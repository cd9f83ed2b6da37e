// Files of web/, compiled into the binary.
#pragma once

#include <string_view>

// The embedded file of that name (as in web/), or an empty view when there is none.
std::string_view ressource(std::string_view nom);
