# Writes SORTIE: the PEM bundle FICHIER as one C++ byte block.
file(READ ${FICHIER} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR taille "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," octets "${hex}")
file(WRITE ${SORTIE}.tmp "// Generated at build time from the system's root bundle.\n#include <cstddef>\nextern const char qm_racines[] = {${octets} 0};\nextern const std::size_t qm_racines_taille = ${taille};\n")
file(COPY_FILE ${SORTIE}.tmp ${SORTIE} ONLY_IF_DIFFERENT)
