# Writes SORTIE: the file FICHIER as one C++ byte block named NOM (and NOM_taille), with a
# NUL after the bytes that the size does not count.
# cmake -DFICHIER=<file> -DNOM=<symbol> -DSORTIE=<out.cpp> -P fichier.cmake
include(${CMAKE_CURRENT_LIST_DIR}/octets.cmake)
qm_octets(${FICHIER} octets taille)
file(WRITE ${SORTIE}.tmp "// Generated at build time from ${FICHIER}.\n#include <cstddef>\nextern const char ${NOM}[] = {${octets} 0};\nextern const std::size_t ${NOM}_taille = ${taille};\n")
file(COPY_FILE ${SORTIE}.tmp ${SORTIE} ONLY_IF_DIFFERENT)
