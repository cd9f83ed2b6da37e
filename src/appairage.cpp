#include "appairage.h"
