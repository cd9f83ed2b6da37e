// Writes the uinput keys of a layout's characters as C++ initialisers, {code point, Linux
// input code, Shift, AltGr}: the virtual machine's test is static and has no XKB data, so the
// table is made here, on the host, by the code the program uses.
//   table_xkb LAYOUT >table.inc
#include <cstdio>

#include "platform/linux/texte_xkb.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const auto table = table_disposition({argv[1], "", ""});
  if (!table) return 1;
  for (const auto& [c, f] : *table)
    std::printf("{0x%x, %u, %d, %d},\n", static_cast<unsigned>(c), f.code, f.maj ? 1 : 0, f.altgr ? 1 : 0);
  return 0;
}
