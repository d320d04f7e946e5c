#include "core/UniStringList.h"
