#include "application/demarrage.h"

int main() { return demarrer(); }
