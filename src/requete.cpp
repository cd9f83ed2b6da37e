#include "requete.h"
