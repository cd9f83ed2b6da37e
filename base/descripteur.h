// Plain system calls on file descriptors, and the system's error text.
#pragma once

#include <string>
#include <string_view>

#include "base/attendu.h"

// Writes all of `octets` to `fd`, through interruptions and short writes; the error is the
// system's message (a write that makes no progress reads as EIO; EAGAIN on a non-blocking
// descriptor is an error too).
Attendu<void> ecrire_tout(int fd, std::string_view octets);

// The system's message for an errno value, with its number: "<description> (os error N)".
std::string texte_erreur_systeme(int numero);

// The same message as an error outcome.
Echec<std::string> erreur_systeme(int numero);
