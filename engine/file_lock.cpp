#include "engine/file_lock.h"
