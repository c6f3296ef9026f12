// The library's entry point as the host calls it on process and thread attach and detach.
#include "ExceptionFrame.h"
#include "common/Logger.h"
#include "platform/WinTypes.h"

#include <fmt/format.h>

namespace {

BOOL LogReason(HINSTANCE, DWORD reason, LPVOID) {
    const std::string text = fmt::format("Started with reason code: {}", reason);
    LogToFile("DllMain", text);
    ConsoleLogInfo(text);
    return TRUE;
}

} // namespace

extern "C" __attribute__((visibility("default"))) BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason,
                                                                      LPVOID reserved) {
    return ExceptionFrame<&LogReason, FrameName{"DllMain"}>::Call(instance, reason, reserved);
}
