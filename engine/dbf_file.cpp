#include "engine/dbf_file.h"
