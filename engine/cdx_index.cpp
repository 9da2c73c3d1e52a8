#include "engine/cdx_index.h"
