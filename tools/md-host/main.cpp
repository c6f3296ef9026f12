// md-host plays Windows' smart card provider for the minidriver: it loads the library with dlopen,
// sends DllMain the attach and detach notifications and unloads it again.
//
//   md-host cycles LIBRARY [COUNT]
//       COUNT times (default 3): dlopen, DllMain(process attach), DllMain(thread attach),
//       DllMain(thread detach), DllMain(process detach), dlclose; after each dlclose the library
//       must no longer be mapped into the process. Exit status 0 when every cycle passed.
//   md-host acquire LIBRARY [--reader NAME] [--version N] [--fail-alloc N]
//       loads the library, connects to the reader's card (default: the first reader) inside a
//       PC/SC transaction and calls CardAcquireContext with a CARD_DATA over that card handle and
//       counting allocation callbacks (--fail-alloc N: the N-th allocation, from 0, fails).
//       Prints "status 0x........", the version after the call, the containers and the
//       allocation counts, then releases the context and unloads. Exit status 0 when the call
//       was made and every allocation was freed.
#include "Pcsc.h"
#include "platform/CardMod.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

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
                         "       md-host acquire LIBRARY [--reader NAME] [--version N] [--fail-alloc N]\n");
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

bool ParseNumber(const char* text, long& value) {
    char* end = nullptr;
    value = std::strtol(text, &end, 0);
    return end != text && *end == '\0';
}

int Acquire(const char* library, int argc, char** argv) {
    std::string reader;
    long version = CARD_DATA_CURRENT_VERSION;
    for (int i = 0; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            return Usage();
        }
        if (option == "--reader") {
            reader = argv[++i];
        } else if (option == "--version") {
            if (!ParseNumber(argv[++i], version) || version < 0) {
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
    if (status == 0 && data.pfnCardDeleteContext != nullptr) {
        data.pfnCardDeleteContext(&data);
    }
    PcscClose(connection);
    dllMain(handle, kProcessDetach, nullptr);
    dlclose(handle);
    std::printf("allocations %ld frees %ld\n", allocations, frees);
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
