#include "engine/memo_file.h"
