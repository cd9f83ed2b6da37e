/*
 * Works out what a tablet can type to reach this computer: private IPv4 addresses in dotted form,
 * or the host name under ".local". The addresses come from two independent system queries, the
 * interface list and the default route, whose results are then filtered and ordered together. A
 * failed query only weakens the result: without interfaces the list is empty, without a route it
 * keeps the system's order.
 */
#include "api/adresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/plateforme.h"
#include "base/texte.h"
#include "base/utf8.h"

namespace {

Ipv4 octets(const in_addr& a) {
  Ipv4 r;
  std::memcpy(r.data(), &a.s_addr, 4);  // network order: a.b.c.d
  return r;
}

std::string pointee(const Ipv4& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

std::vector<Ipv4> adresses_interfaces() {
  std::vector<Ipv4> r;
  ifaddrs* liste = nullptr;
  if (getifaddrs(&liste) != 0) return r;
  for (const ifaddrs* i = liste; i; i = i->ifa_next) {
    // An interface without an address has a null `ifa_addr`, and another family would be misread
    // by the cast.
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
      r.push_back(octets(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr));
  }
  freeifaddrs(liste);
  return r;
}

// The local end the system picks to reach a documentation address. Connecting a UDP socket
// only chooses the route: no datagram leaves the computer.
std::optional<Ipv4> adresse_route_par_defaut() {
  const int s = ouvrir_socket(AF_INET, SOCK_DGRAM);
  if (s < 0) return std::nullopt;
  std::optional<Ipv4> r;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  sockaddr_in sonde{};
  sonde.sin_family = AF_INET;
  sonde.sin_port = htons(9);
  inet_pton(AF_INET, "192.0.2.1", &sonde.sin_addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      connect(s, reinterpret_cast<sockaddr*>(&sonde), sizeof sonde) == 0) {
    sockaddr_in lu{};
    socklen_t n = sizeof lu;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&lu), &n) == 0 && lu.sin_family == AF_INET)
      r = octets(lu.sin_addr);
  }
  close(s);
  return r;
}

}  // namespace

bool adresse_privee(const Ipv4& a) {
  return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168);
}

std::vector<std::string> ordonner_adresses(const std::vector<Ipv4>& interfaces,
                                           const std::optional<Ipv4>& defaut) {
  std::vector<Ipv4> gardees;
  std::copy_if(interfaces.begin(), interfaces.end(), std::back_inserter(gardees), adresse_privee);
  if (defaut)
    std::stable_partition(gardees.begin(), gardees.end(), [&](const Ipv4& a) { return a == *defaut; });
  gardees.erase(std::unique(gardees.begin(), gardees.end()), gardees.end());
  std::vector<std::string> r;
  for (const Ipv4& a : gardees) r.push_back(pointee(a));
  return r;
}

std::vector<std::string> adresses_locales() {
  return ordonner_adresses(adresses_interfaces(), adresse_route_par_defaut());
}

std::optional<std::string> nom_local(Plateforme& pf) {
  std::optional<std::string> nom = pf.nom_local();
  if (!nom || !utf8_valide(*nom)) return std::nullopt;
  // `v` points into `nom`, so the result is built as a new string. A name of blanks alone counts
  // as none.
  const std::string_view v = rogner(*nom, " \t\n\v\f\r");
  if (v.empty()) return std::nullopt;
  return std::string(v) + ".local";
}
