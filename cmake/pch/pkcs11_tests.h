// Precompiled header of the PKCS #11 module's test programs (cmake/VelmoraPch.cmake).
#pragma once

#include "pkcs11.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
