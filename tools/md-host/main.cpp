// md-host plays Windows' smart card provider for the minidriver: it loads the library with dlopen,
// sends DllMain the attach and detach notifications and unloads it again.
//
//   md-host cycles LIBRARY [COUNT]
//       COUNT times (default 3): dlopen, DllMain(process attach), DllMain(thread attach),
//       DllMain(thread detach), DllMain(process detach), dlclose; after each dlclose the library
//       must no longer be mapped into the process. Exit status 0 when every cycle passed.
//   md-host acquire LIBRARY [--reader NAME] [--version N] [--fail-alloc N] [--throw-new N]
//       loads the library, connects to the reader's card (default: the first reader) inside a
//       PC/SC transaction and calls CardAcquireContext with a CARD_DATA over that card handle and
//       counting allocation callbacks (--fail-alloc N: the N-th host allocation, from 0, fails;
//       acquisition and operations count alike). --throw-new N: the N-th operator new (from 0)
//       made while an operation's card function runs throws std::bad_alloc inside the minidriver;
//       --throw-new each: the operations run in rounds "round N", the N-th call throwing in
//       round N, until every call of the operations has thrown once.
//       Prints "status 0x........", the version after the call and the allocation counts ("new
//       calls N" counts the operator new calls inside the operations), then releases the context
//       and unloads. Exit status 0 when the call was made and every allocation was freed.
//       After a successful acquisition, --out DIR and operations run the card functions in the
//       same session and transaction, each printing "<operation> status 0x........":
//         read:NAME                      CardReadFile ("cardid", "mscp/cmapfile", ...) to DIR/NAME
//         container:INDEX                CardGetContainerInfo's key blob to DIR/container<INDEX>
//         pin:ID:PIN                     CardAuthenticateEx (also prints the attempts remaining)
//         sign:INDEX:KEYSPEC:HASH:PADDING:HASHFILE
//                                        CardSignData over the hash in HASHFILE (PADDING pkcs1, pss or
//                                        none), signature to DIR/signature<INDEX> (RSA big-endian)
//         decrypt:INDEX:FILE             CardRSADecrypt of a big-endian cryptogram, to DIR/plain
//         ecdh:PEERFILE:HASH             agreement with the uncompressed peer point in PEERFILE and
//                                        the HASH key derivation, key to DIR/derived
//         property:NAME:FLAGS            CardGetProperty of the card property NAME into a 512-byte
//                                        buffer, value to DIR/property
//         derive:INDEX                   CardDeriveKey ("HASH", SHA-1) of an agreement index that the
//                                        operation does not construct (its failure paths)
//         unblock:PUK:PIN, change:OLD:NEW
//                                        CardUnblockPin / CardChangeAuthenticator of PIN 1 (the
//                                        minidriver refuses both without a card command)
#include "NewHook.h"
#include "Pcsc.h"
#include "platform/CardMod.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <climits>
#include <unistd.h>

namespace {

constexpr std::uint32_t kProcessDetach = 0;
constexpr std::uint32_t kProcessAttach = 1;
constexpr std::uint32_t kThreadAttach = 2;
constexpr std::uint32_t kThreadDetach = 3;

bool IsMapped(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0) {
            return true;
        }
    }
    return false;
}

int Usage() {
    std::fprintf(stderr, "usage: md-host cycles LIBRARY [COUNT]\n"
                         "       md-host acquire LIBRARY [--reader NAME] [--version N] [--fail-alloc N] "
                         "[--throw-new N|each] [--out DIR] [OPERATION...]\n");
    return 2;
}

long liveAllocations = 0;

// Host allocation callbacks: counted, and one of them can be made to fail.
long allocations = 0;
long frees = 0;
long failAllocationAt = -1;

LPVOID CountingAlloc(SIZE_T size) {
    if (allocations++ == failAllocationAt) {
        return nullptr;
    }
    ++liveAllocations;
    return std::calloc(1, size);
}

LPVOID CountingReAlloc(LPVOID p, SIZE_T size) {
    if (p == nullptr) {
        return CountingAlloc(size);
    }
    return std::realloc(p, size);
}

void CountingFree(LPVOID p) {
    if (p != nullptr) {
        ++frees;
        --liveAllocations;
    }
    std::free(p);
}

// Runs one card function with operator new counted (and failing where asked).
template <typename Call>
DWORD Armed(Call call) {
    newArmed = true;
    const DWORD status = call();
    newArmed = false;
    return status;
}

bool ParseNumber(const char* text, long& value) {
    char* end = nullptr;
    value = std::strtol(text, &end, 0);
    return end != text && *end == '\0';
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

std::vector<BYTE> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const BYTE* bytes, std::size_t size) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// Runs one operation on an acquired card; false when it could not be run at all.
bool RunOperation(CARD_DATA& data, const std::string& out, const std::string& operation) {
    const std::vector<std::string> p = Split(operation, ':');
    const std::string& name = p[0];
    DWORD status = 0;
    if (name == "read" && p.size() == 2) {
        const std::size_t slash = p[1].find('/');
        const std::string directory = slash == std::string::npos ? "" : p[1].substr(0, slash);
        const std::string file = slash == std::string::npos ? p[1] : p[1].substr(slash + 1);
        PBYTE bytes = nullptr;
        DWORD size = 0;
        status = Armed([&] {
            return data.pfnCardReadFile(&data, directory.empty() ? nullptr : directory.c_str(), file.c_str(),
                                        0, &bytes, &size);
        });
        if (status == 0) {
            WriteBytes(out + "/" + file, bytes, size);
            data.pfnCspFree(bytes);
        }
    } else if (name == "container" && p.size() == 2) {
        CONTAINER_INFO info{};
        const auto index = static_cast<BYTE>(std::stoul(p[1]));
        status = Armed([&] { return data.pfnCardGetContainerInfo(&data, index, 0, &info); });
        if (status == 0) {
            const PBYTE blob = info.pbSigPublicKey != nullptr ? info.pbSigPublicKey : info.pbKeyExPublicKey;
            const DWORD size = info.pbSigPublicKey != nullptr ? info.cbSigPublicKey : info.cbKeyExPublicKey;
            WriteBytes(out + "/container" + p[1], blob, size);
            data.pfnCspFree(blob);
        }
    } else if (name == "pin" && p.size() == 3) {
        std::vector<BYTE> pin(p[2].begin(), p[2].end());
        DWORD attempts = 0xDEAD;
        const auto pinId = static_cast<PIN_ID>(std::stoul(p[1]));
        status = Armed([&] {
            return data.pfnCardAuthenticateEx(&data, pinId, 0, pin.data(), static_cast<DWORD>(pin.size()),
                                              nullptr, nullptr, &attempts);
        });
        std::printf("%s attempts %d\n", operation.c_str(),
                    attempts == 0xDEAD ? -2 : static_cast<int>(attempts));
    } else if (name == "sign" && p.size() == 6) {
        std::vector<BYTE> hash = ReadBytes(p[5]);
        const std::u16string algorithm = Wide(p[3]);
        BCRYPT_PSS_PADDING_INFO padding{algorithm.c_str(), static_cast<ULONG>(hash.size())};
        CARD_SIGNING_INFO info{};
        info.dwVersion = 2;
        info.bContainerIndex = static_cast<BYTE>(std::stoul(p[1]));
        info.dwKeySpec = static_cast<DWORD>(std::stoul(p[2]));
        info.pbData = hash.data();
        info.cbData = static_cast<DWORD>(hash.size());
        if (p[4] != "none") {
            info.dwSigningFlags = CARD_PADDING_INFO_PRESENT;
            info.dwPaddingType = p[4] == "pss" ? CARD_PADDING_PSS : CARD_PADDING_PKCS1;
            info.pPaddingInfo = &padding;
        }
        status = Armed([&] { return data.pfnCardSignData(&data, &info); });
        if (status == 0) {
            std::vector<BYTE> signature(info.pbSignedData, info.pbSignedData + info.cbSignedData);
            data.pfnCspFree(info.pbSignedData);
            if (p[4] != "none") {
                std::reverse(signature.begin(), signature.end()); // Windows hands RSA values little-endian
            }
            WriteBytes(out + "/signature" + p[1], signature.data(), signature.size());
        }
    } else if (name == "decrypt" && p.size() == 3) {
        std::vector<BYTE> buffer = ReadBytes(p[2]);
        std::reverse(buffer.begin(), buffer.end());
        CARD_RSA_DECRYPT_INFO info{2,
                                   static_cast<BYTE>(std::stoul(p[1])),
                                   AT_KEYEXCHANGE,
                                   buffer.data(),
                                   static_cast<DWORD>(buffer.size()),
                                   nullptr,
                                   CARD_PADDING_PKCS1};
        status = Armed([&] { return data.pfnCardRSADecrypt(&data, &info); });
        if (status == 0) {
            // Little-endian, as Windows hands RSA values over.
            std::reverse(buffer.begin(), buffer.begin() + info.cbData);
            WriteBytes(out + "/plain", buffer.data(), info.cbData);
        }
    } else if (name == "ecdh" && p.size() == 3) {
        const std::vector<BYTE> point = ReadBytes(p[1]);
        if (point.size() < 3 || data.pfnCardConstructDHAgreement == nullptr) {
            std::printf("%s status none\n", operation.c_str());
            return false;
        }
        const auto coordinate = static_cast<ULONG>((point.size() - 1) / 2);
        const ULONG magic = coordinate == 32   ? BCRYPT_ECDH_PUBLIC_P256_MAGIC
                            : coordinate == 48 ? BCRYPT_ECDH_PUBLIC_P384_MAGIC
                                               : BCRYPT_ECDH_PUBLIC_P521_MAGIC;
        std::vector<BYTE> blob(8);
        std::memcpy(blob.data(), &magic, 4);
        std::memcpy(blob.data() + 4, &coordinate, 4);
        blob.insert(blob.end(), point.begin() + 1, point.end());
        CARD_DH_AGREEMENT_INFO agreement{};
        agreement.dwVersion = 2;
        agreement.dwPublicKey = static_cast<DWORD>(blob.size());
        agreement.pbPublicKey = blob.data();
        status = Armed([&] { return data.pfnCardConstructDHAgreement(&data, &agreement); });
        if (status == 0) {
            std::u16string hashName = Wide(p[2]);
            NCryptBuffer buffer{static_cast<ULONG>((hashName.size() + 1) * sizeof(char16_t)),
                                KDF_HASH_ALGORITHM, hashName.data()};
            NCryptBufferDesc list{0, 1, &buffer};
            CARD_DERIVE_KEY derive{};
            derive.dwVersion = 2;
            derive.pwszKDF = u"HASH";
            derive.bSecretAgreementIndex = agreement.bSecretAgreementIndex;
            derive.pParameterList = &list;
            status = Armed([&] { return data.pfnCardDeriveKey(&data, &derive); });
            if (status == 0) {
                WriteBytes(out + "/derived", derive.pbDerivedKey, derive.cbDerivedKey);
                data.pfnCspFree(derive.pbDerivedKey);
            }
            Armed([&] { return data.pfnCardDestroyDHAgreement(&data, agreement.bSecretAgreementIndex, 0); });
        }
    } else if (name == "property" && p.size() == 3) {
        const std::u16string property = Wide(p[1]);
        const auto flags = static_cast<DWORD>(std::stoul(p[2], nullptr, 0));
        std::vector<BYTE> value(512);
        DWORD length = 0;
        status = Armed([&] {
            return data.pfnCardGetProperty(&data, property.c_str(), value.data(),
                                           static_cast<DWORD>(value.size()), &length, flags);
        });
        if (status == 0) {
            WriteBytes(out + "/property", value.data(), std::min<std::size_t>(length, value.size()));
        }
    } else if (name == "derive" && p.size() == 2) {
        if (data.pfnCardDeriveKey == nullptr) {
            std::printf("%s status none\n", operation.c_str());
            return false;
        }
        CARD_DERIVE_KEY derive{};
        derive.dwVersion = 2;
        derive.pwszKDF = u"HASH";
        derive.bSecretAgreementIndex = static_cast<BYTE>(std::stoul(p[1]));
        status = Armed([&] { return data.pfnCardDeriveKey(&data, &derive); });
        if (status == 0) {
            data.pfnCspFree(derive.pbDerivedKey);
        }
    } else if ((name == "unblock" || name == "change") && p.size() == 3) {
        std::vector<BYTE> first(p[1].begin(), p[1].end());
        std::vector<BYTE> second(p[2].begin(), p[2].end());
        std::u16string user = u"user";
        DWORD attempts = 0;
        status = Armed([&] {
            return name == "unblock"
                       ? data.pfnCardUnblockPin(&data, user.data(), first.data(),
                                                static_cast<DWORD>(first.size()), second.data(),
                                                static_cast<DWORD>(second.size()), 0, 0)
                       : data.pfnCardChangeAuthenticator(&data, user.data(), first.data(),
                                                         static_cast<DWORD>(first.size()), second.data(),
                                                         static_cast<DWORD>(second.size()), 0, 0, &attempts);
        });
    } else {
        std::fprintf(stderr, "md-host: unknown operation %s\n", operation.c_str());
        return false;
    }
    std::printf("%s status 0x%08x\n", operation.c_str(), status);
    return true;
}

bool throwNewEach = false;

int Acquire(const char* library, int argc, char** argv) {
    std::string reader;
    std::string out;
    std::vector<std::string> operations;
    long version = CARD_DATA_CURRENT_VERSION;
    for (int i = 0; i < argc; ++i) {
        const std::string option = argv[i];
        if (option.rfind("--", 0) != 0) {
            operations.push_back(option);
            continue;
        }
        if (i + 1 >= argc) {
            return Usage();
        }
        if (option == "--reader") {
            reader = argv[++i];
        } else if (option == "--version") {
            if (!ParseNumber(argv[++i], version) || version < 0) {
                return Usage();
            }
        } else if (option == "--out") {
            out = argv[++i];
        } else if (option == "--throw-new") {
            const std::string value = argv[++i];
            if (value == "each") {
                throwNewEach = true;
            } else if (!ParseNumber(value.c_str(), throwNewAt)) {
                return Usage();
            }
        } else if (option == "--fail-alloc") {
            if (!ParseNumber(argv[++i], failAllocationAt)) {
                return Usage();
            }
        } else {
            return Usage();
        }
    }

    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "md-host: dlopen: %s\n", dlerror());
        return 1;
    }
    auto dllMain = reinterpret_cast<PFN_DLL_MAIN>(dlsym(handle, "DllMain"));
    auto acquire = reinterpret_cast<PFN_CARD_ACQUIRE_CONTEXT>(dlsym(handle, "CardAcquireContext"));
    if (dllMain == nullptr || acquire == nullptr) {
        std::fprintf(stderr, "md-host: the library lacks DllMain or CardAcquireContext\n");
        dlclose(handle);
        return 1;
    }
    dllMain(handle, kProcessAttach, nullptr);

    PcscConnection connection;
    std::string error;
    if (!PcscOpen(reader, connection, error)) {
        std::fprintf(stderr, "md-host: %s\n", error.c_str());
        dllMain(handle, kProcessDetach, nullptr);
        dlclose(handle);
        return 1;
    }
    WCHAR cardName[] = u"Velmora-ID card";
    CARD_DATA data{};
    data.dwVersion = static_cast<DWORD>(version);
    data.pbAtr = connection.atr.data();
    data.cbAtr = static_cast<DWORD>(connection.atr.size());
    data.pwszCardName = cardName;
    data.pfnCspAlloc = CountingAlloc;
    data.pfnCspReAlloc = CountingReAlloc;
    data.pfnCspFree = CountingFree;
    data.hSCardCtx = connection.context;
    data.hScard = connection.card;
    const CARD_DATA before = data;

    const DWORD status = acquire(&data, 0);
    std::printf("status 0x%08x\n", status);
    std::printf("version %u\n", data.dwVersion);
    if (status == 0) {
        std::printf("function table %s\n", data.pfnCardDeleteContext != nullptr ? "filled" : "empty");
    } else {
        const bool untouched =
            std::memcmp(&before.pfnCardDeleteContext, &data.pfnCardDeleteContext,
                        sizeof(CARD_DATA) - offsetof(CARD_DATA, pfnCardDeleteContext)) == 0;
        std::printf("function table %s\n", untouched ? "untouched" : "CHANGED");
    }
    int rc = 0;
    if (status == 0 && !operations.empty()) {
        // "--throw-new each": round N runs the operations with the N-th operator new throwing,
        // until a round has fewer calls than N (every call has failed once).
        for (long round = 0;; ++round) {
            if (throwNewEach) {
                newCalls = 0;
                throwNewAt = round;
                std::printf("round %ld\n", round);
            }
            for (const std::string& operation : operations) {
                if (!RunOperation(data, out, operation)) {
                    rc = 1;
                }
            }
            if (!throwNewEach || newCalls <= round) {
                break;
            }
        }
    }
    if (status == 0 && data.pfnCardDeleteContext != nullptr) {
        data.pfnCardDeleteContext(&data);
    }
    PcscClose(connection);
    dllMain(handle, kProcessDetach, nullptr);
    dlclose(handle);
    std::printf("allocations %ld frees %ld\n", allocations, frees);
    std::printf("new calls %ld\n", newCalls);
    if (liveAllocations != 0) {
        std::fprintf(stderr, "md-host: %ld allocations not freed\n", liveAllocations);
        rc = 1;
    }
    return rc;
}

int Cycles(const char* library, long count) {
    char resolved[PATH_MAX];
    if (realpath(library, resolved) == nullptr) {
        std::fprintf(stderr, "md-host: %s: %s\n", library, std::strerror(errno));
        return 1;
    }
    const std::string path = resolved;
    for (long cycle = 1; cycle <= count; ++cycle) {
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "md-host: dlopen: %s\n", dlerror());
            return 1;
        }
        auto dllMain = reinterpret_cast<PFN_DLL_MAIN>(dlsym(handle, "DllMain"));
        if (dllMain == nullptr || dlsym(handle, "CardAcquireContext") == nullptr) {
            std::fprintf(stderr, "md-host: the library lacks DllMain or CardAcquireContext\n");
            dlclose(handle);
            return 1;
        }
        for (std::uint32_t reason : {kProcessAttach, kThreadAttach, kThreadDetach, kProcessDetach}) {
            const BOOL result = dllMain(handle, reason, nullptr);
            if (result == 0) {
                std::fprintf(stderr, "md-host: DllMain(%u) returned FALSE\n", reason);
                dlclose(handle);
                return 1;
            }
        }
        if (dlclose(handle) != 0) {
            std::fprintf(stderr, "md-host: dlclose: %s\n", dlerror());
            return 1;
        }
        if (IsMapped(path)) {
            std::fprintf(stderr, "md-host: cycle %ld: %s is still mapped after dlclose\n", cycle,
                         path.c_str());
            return 1;
        }
        std::fprintf(stderr, "md-host: cycle %ld: loaded, attached, detached, unloaded\n", cycle);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return Usage();
    }
    const std::string command = argv[1];
    if (command == "acquire") {
        return Acquire(argv[2], argc - 3, argv + 3);
    }
    if (command == "cycles") {
        long count = 3;
        if (argc > 3) {
            char* end = nullptr;
            count = std::strtol(argv[3], &end, 10);
            if (end == argv[3] || *end != '\0' || count < 1 || count > 100000) {
                return Usage();
            }
        }
        return Cycles(argv[2], count);
    }
    return Usage();
}
