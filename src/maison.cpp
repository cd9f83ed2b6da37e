#include "maison.h"
