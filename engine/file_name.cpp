#include "engine/file_name.h"
