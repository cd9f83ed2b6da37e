#include "touches.h"
