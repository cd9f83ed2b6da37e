/*
 * A demarrer without arguments, which does no work and returns 0.
 */
#include "demarrage.h"

int demarrer() { return 0; }
