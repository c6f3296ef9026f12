// md-host plays Windows' smart card provider for the minidriver: it loads the library with dlopen,
// sends DllMain the attach and detach notifications and unloads it again.
//
//   md-host cycles LIBRARY [COUNT]
//       COUNT times (default 3): dlopen, DllMain(process attach), DllMain(thread attach),
//       DllMain(thread detach), DllMain(process detach), dlclose; after each dlclose the library
//       must no longer be mapped into the process. Exit status 0 when every cycle passed.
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

using DllMainFunction = std::int32_t (*)(void*, std::uint32_t, void*);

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
    std::fprintf(stderr, "usage: md-host cycles LIBRARY [COUNT]\n");
    return 2;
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
        auto dllMain = reinterpret_cast<DllMainFunction>(dlsym(handle, "DllMain"));
        if (dllMain == nullptr || dlsym(handle, "CardAcquireContext") == nullptr) {
            std::fprintf(stderr, "md-host: the library lacks DllMain or CardAcquireContext\n");
            dlclose(handle);
            return 1;
        }
        for (std::uint32_t reason : {kProcessAttach, kThreadAttach, kThreadDetach, kProcessDetach}) {
            const std::int32_t result = dllMain(handle, reason, nullptr);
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
