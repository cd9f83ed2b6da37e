# Writes SORTIE: the PEM bundle FICHIER as one C++ byte block.
include(${CMAKE_CURRENT_LIST_DIR}/octets.cmake)
qm_octets(${FICHIER} octets taille)
file(WRITE ${SORTIE}.tmp "// Generated at build time from the system's root bundle.\n#include <cstddef>\nextern const char qm_racines[] = {${octets} 0};\nextern const std::size_t qm_racines_taille = ${taille};\n")
file(COPY_FILE ${SORTIE}.tmp ${SORTIE} ONLY_IF_DIFFERENT)
