// The addresses a tablet can type to reach this computer.
#pragma once

#include <optional>
#include <string>
#include <vector>

class Plateforme;

// Private IPv4 addresses, the default-route one first.
std::vector<std::string> adresses_locales();
