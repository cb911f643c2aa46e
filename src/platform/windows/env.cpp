// Filled in by the Win32 layer.
#include "platform/platform.hpp"
