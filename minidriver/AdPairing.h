// Pairing of an acquired card with the Active Directory services the machine names: the card's
// authentication certificate goes in a small JSON document to "/registercard" on each address of
// the registry value ADRSURL in turn, until one exchange completes.
#pragma once

#include "common/Bytes.h"

#include <cstdint>
#include <string>
#include <vector>

enum class UrlScheme : int { Http = 1, Https = 2 };

// Where the addresses are kept: under HKEY_LOCAL_MACHINE.
extern const std::string AdServiceRegistryKey;
inline constexpr const char* kAdServiceValueName = "ADRSURL";

// The largest chunk, and the running total after which no further chunk is read.
inline constexpr std::uint32_t kAdServiceMaxResponseBytes = 4000;

// The time-out of a pairing request's answer (6 s); returns the one before. For tests, which
// would otherwise wait the whole while for a service that never answers.
int SetAdReceiveTimeout(int milliseconds);

// Synchronous; failures are logged and never reach the caller.
void RegisterCard(const Bytes& certificate, bool verbose) noexcept;

// True when one request was sent and its answer read to the end.
bool AdAttributeService(const std::string& requestType, const std::string& address, const std::string& query,
                        bool verbose);
bool ParseServiceUrl(const std::string& address, UrlScheme& scheme, std::u16string& host, std::uint16_t& port,
                     bool verbose);
// Plain http goes to the loopback interface only: "localhost" or an IPv4 address in 127.0.0.0/8.
bool IsLoopbackHost(const std::u16string& host);
std::vector<std::string> ReadAdServiceAddresses();
std::u16string ReadRegistryString(const std::u16string& subKey, const std::u16string& valueName);
std::string ToBase64(const Bytes& bytes);
std::string AbbreviateForLog(const std::string& text, bool enabled, std::size_t maximumLength);
void LogDebugIfVerbose(const std::string& message, bool verbose);
void LogVectorParts(const std::vector<std::string>& parts, bool verbose);
