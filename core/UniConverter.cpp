#include "core/UniConverter.h"
