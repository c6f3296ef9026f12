// Precompiled header of the minidriver (cmake/VelmoraPch.cmake): the OpenSSL, Boost.Locale,
// {fmt} and standard headers that most of its sources include. Nothing of our own goes here.
#pragma once

#include <boost/locale/encoding_utf.hpp>

#include <openssl/evp.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>
