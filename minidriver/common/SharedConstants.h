// Constants of the minidriver's shared header. Every source unit that includes this header holds
// its own copy of each (internal linkage), built at load and destroyed at unload.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct SignatureScheme {
    std::string name;
    std::uint32_t algorithmReference;
    std::uint32_t keyBits;
};

struct HashParameter {
    std::string name;
    std::uint32_t algorithmReference;
    std::uint32_t digestBits;
};

static const std::string Base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static const std::map<std::int32_t, SignatureScheme> SignatureSchemeMap = {
    {2, {"DST_RSASSA_PKCS1_v1_5", 2, 3072}},
};

static const std::map<std::string, HashParameter> HashParameterMap = {
    {"SHA-256", {"SHA-256", 0x40, 256}},
    {"SHA-384", {"SHA-384", 0x50, 384}},
    {"SHA-512", {"SHA-512", 0x60, 512}},
};
