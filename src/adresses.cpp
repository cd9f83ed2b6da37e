#include "adresses.h"
