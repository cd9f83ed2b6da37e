#include "serveur.h"
