#include "minuteur.h"
