#include <gtest/gtest.h>

#include "platform/platform.hpp"
