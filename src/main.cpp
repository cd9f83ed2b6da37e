/*
 * Hands the whole run to demarrer and returns its result as the exit status.
 */
#include "demarrage.h"

int main() { return demarrer(); }
