// The addresses a tablet can type to reach this computer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class Plateforme;

using Ipv4 = std::array<uint8_t, 4>;

// 10/8, 172.16/12, 192.168/16.
bool adresse_privee(const Ipv4& a);
// The private entries of `interfaces` in their order, those equal to `defaut` first (stable),
// neighbouring duplicates dropped, in dotted form.
std::vector<std::string> ordonner_adresses(const std::vector<Ipv4>& interfaces,
                                           const std::optional<Ipv4>& defaut);

// Private IPv4 addresses, the default-route one first. Never fails: empty when none.
std::vector<std::string> adresses_locales();
// The local host name with ".local", or none. Never fails.
std::optional<std::string> nom_local(Plateforme& pf);
