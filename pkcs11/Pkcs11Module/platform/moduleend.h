#pragma once

// The end of the module's life in the host's process on this platform, and the process's id.

#include <cstdint>

namespace platform {

// Sets the function that runs once the module is unloaded, or the process ends with the module
// still loaded (after the host's exit handlers and the destruction of the module's static
// objects). It must not throw. A later call replaces the function.
void runAtModuleEnd(void (*function)());

// The id of the calling process; a forked child has another than its parent.
std::uint64_t currentProcessId();

} // namespace platform
