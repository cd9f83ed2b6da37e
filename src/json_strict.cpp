#include "json_strict.h"
