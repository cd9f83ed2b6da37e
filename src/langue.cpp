#include "langue.h"
