// Precompiled header of the minidriver's test programs (cmake/VelmoraPch.cmake).
#pragma once

#include "minidriver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
