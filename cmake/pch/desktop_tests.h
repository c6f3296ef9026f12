// Precompiled header of the desktop's test programs (cmake/VelmoraPch.cmake): the library's
// heavy headers and GoogleTest, Qt Test.
#pragma once

#include "desktop.h"

#include <QSignalSpy>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
