#include "api_reglages.h"
