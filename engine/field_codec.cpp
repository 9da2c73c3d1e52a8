#include "engine/field_codec.h"
