#include "platform/executeur.h"
