#include "engine/index_key.h"
