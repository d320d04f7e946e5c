#include "core/XMLChars.h"
