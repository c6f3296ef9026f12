#include "platform/moduleend.h"

#include <unistd.h>

#include <atomic>

namespace platform {

namespace {

// Set before use and never destroyed: valid at every step of an unload or an exit.
std::atomic<void (*)()> moduleEndFunction{nullptr};

// The loader runs it when the library is unloaded (dlclose) and, for a library that is still loaded
// when the process ends, after the exit handlers.
__attribute__((destructor, used)) void moduleEnds() {
    if (const auto function = moduleEndFunction.load()) {
        function();
    }
}

} // namespace

void runAtModuleEnd(void (*function)()) {
    moduleEndFunction.store(function);
}

std::uint64_t currentProcessId() {
    return static_cast<std::uint64_t>(getpid());
}

} // namespace platform
