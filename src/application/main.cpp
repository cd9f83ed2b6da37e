/*
 * Passes the command line to demarrer and returns its result as the exit status.
 */
#include "application/demarrage.h"

int main(int argc, char** argv) { return demarrer(argc, argv); }
