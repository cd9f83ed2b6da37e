/*
 * Checks how local IPv4 addresses are filtered, ordered and turned into dotted text, and how a
 * machine name becomes a ".local" name. The ordering cases are written as text, converted to raw
 * bytes by the helpers and passed to ordonner_adresses, whose strings must match the expected list
 * exactly. A second test runs adresses_locales on the machine's real interfaces, so it can check
 * only properties of the result, not fixed values. The name test feeds its inputs through a fake
 * platform instead of the real one.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "api/adresses.h"
#include "aides/plateforme_factice.h"

namespace {

using Liste = std::vector<std::string>;

Ipv4 ip(const std::string& texte) {
  in_addr a{};
  // EXPECT_EQ records a failure without stopping, so a malformed address marks the test failed
  // while the conversion still returns a value.
  EXPECT_EQ(inet_pton(AF_INET, texte.c_str(), &a), 1) << texte;
  Ipv4 r;
  std::memcpy(r.data(), &a.s_addr, 4);
  return r;
}

std::vector<Ipv4> ips(const Liste& textes) {
  std::vector<Ipv4> r;
  for (const auto& t : textes) r.push_back(ip(t));
  return r;
}

TEST(Adresses, FilteringAndOrder) {
  const struct {
    const char* nom;
    Liste interfaces;
    std::optional<std::string> defaut;
    Liste attendu;
  } cas[] = {
      {"the default route's address comes first", {"10.0.0.5", "192.168.1.20"}, "192.168.1.20",
       {"192.168.1.20", "10.0.0.5"}},
      {"a default outside the private ranges keeps the order", {"10.0.0.5", "100.64.0.7", "192.168.1.20"},
       "100.64.0.7", {"10.0.0.5", "192.168.1.20"}},
      {"no default keeps the order", {"192.168.1.20", "10.0.0.5"}, std::nullopt, {"192.168.1.20", "10.0.0.5"}},
      {"a default not in the list keeps the order", {"192.168.1.20", "10.0.0.5"}, "10.9.9.9",
       {"192.168.1.20", "10.0.0.5"}},
      {"the 172.16/12 bounds", {"172.15.0.1", "172.16.0.1", "172.31.255.254", "172.32.0.1"}, std::nullopt,
       {"172.16.0.1", "172.31.255.254"}},
      {"loopback, link-local, shared and public are dropped",
       {"127.0.0.1", "169.254.3.4", "100.64.0.7", "8.8.8.8", "192.169.0.1", "11.0.0.1", "10.255.255.255"},
       std::nullopt, {"10.255.255.255"}},
      {"neighbouring duplicates once", {"10.0.0.5", "10.0.0.5", "192.168.1.20"}, std::nullopt,
       {"10.0.0.5", "192.168.1.20"}},
      {"apart duplicates stay", {"10.0.0.5", "192.168.1.20", "10.0.0.5"}, std::nullopt,
       {"10.0.0.5", "192.168.1.20", "10.0.0.5"}},
      {"the sort brings duplicates of the default together",
       {"192.168.1.20", "10.0.0.5", "172.20.0.1", "192.168.1.20"}, "192.168.1.20",
       {"192.168.1.20", "10.0.0.5", "172.20.0.1"}},
      {"nothing private", {"127.0.0.1"}, "127.0.0.1", {}},
      {"the 172.16/12 edges", {"172.15.255.255", "172.16.0.0", "172.31.255.255", "172.32.0.0"}, std::nullopt,
       {"172.16.0.0", "172.31.255.255"}},
      {"the 10/8 edges", {"9.255.255.255", "10.0.0.0", "10.255.255.255", "11.0.0.0"}, std::nullopt,
       {"10.0.0.0", "10.255.255.255"}},
      {"the 192.168/16 edges", {"192.167.255.255", "192.168.0.0", "192.168.255.255", "192.169.0.0"},
       std::nullopt, {"192.168.0.0", "192.168.255.255"}},
      {"every copy of the default first, the others in their order",
       {"10.0.0.1", "192.168.1.2", "172.16.0.9", "192.168.1.2", "10.0.0.3"}, "192.168.1.2",
       {"192.168.1.2", "10.0.0.1", "172.16.0.9", "10.0.0.3"}},
      {"the default last in the enumeration", {"10.0.0.1", "172.16.0.9", "192.168.1.2"}, "192.168.1.2",
       {"192.168.1.2", "10.0.0.1", "172.16.0.9"}},
      {"duplicates that the sort brings together", {"10.0.0.1", "192.168.1.2", "10.0.0.1"}, "192.168.1.2",
       {"192.168.1.2", "10.0.0.1"}},
      {"a default that is a dropped address", {"10.0.0.1", "127.0.0.1", "172.16.0.9"}, "127.0.0.1",
       {"10.0.0.1", "172.16.0.9"}},
      // The probe reads only an IPv4 local end, so an IPv6 default reaches the ordering as none.
      {"an IPv6 default matches nothing", {"172.16.0.9", "10.0.0.1", "10.0.0.1"}, "fe80::1",
       {"172.16.0.9", "10.0.0.1"}},
      {"no address at all", {}, "192.168.1.2", {}},
  };
  for (const auto& c : cas) {
    std::optional<Ipv4> defaut;
    // An address with a colon would fail the IPv4 parse in ip(), so such a row passes no default
    // at all.
    if (c.defaut && c.defaut->find(':') == std::string::npos) defaut = ip(*c.defaut);
    EXPECT_EQ(ordonner_adresses(ips(c.interfaces), defaut), c.attendu) << c.nom;
  }
}

TEST(Adresses, RealInterfaces) {
  // Loopback-only machines give an empty list; whatever comes must be private, dotted and new.
  const Liste l = adresses_locales();
  for (std::size_t i = 0; i < l.size(); ++i) {
    // Parsing also proves the dotted form, since inet_pton rejects anything else for AF_INET.
    Ipv4 a = ip(l[i]);
    EXPECT_TRUE(adresse_privee(a)) << l[i];
    // Only neighbours are compared, because duplicates that stand apart are allowed to stay.
    if (i > 0) {
      EXPECT_NE(l[i], l[i - 1]);
    }
  }
  // This relies on no interface changing between the two calls.
  EXPECT_EQ(adresses_locales(), l);  // computed afresh, same machine, same answer
}

// Surrounding blanks are trimmed before ".local" is added, and a name with nothing left, such as
// "\n", gives no result. The byte 0xFF can never occur in valid UTF-8, and that name is refused
// whole.
TEST(Adresses, LocalName) {
  PlateformeFactice pf;
  const struct {
    std::optional<std::string> donne;
    std::optional<std::string> attendu;
  } cas[] = {
      {"ordinateur", "ordinateur.local"},
      {"  MacBook-de-Lea\n", "MacBook-de-Lea.local"},
      {"\n", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
      {std::string("bad\xFF"), std::nullopt},
  };
  for (const auto& c : cas) {
    // The one fake platform serves every row, so its name must be replaced before each call.
    pf.nom_local_ = c.donne;
    EXPECT_EQ(nom_local(pf), c.attendu) << c.donne.value_or("(none)");
  }
}

}  // namespace
