#include "api_tablette.h"
