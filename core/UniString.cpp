#include "core/UniString.h"
