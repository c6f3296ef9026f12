/*
 * Owns a PC/SC resource manager context and lists the readers known to it. Establish obtains the
 * context, GetReaders refreshes the list and filters it by name, and the destructor releases the
 * context. The established_ flag decides whether there is anything to release, and a move hands
 * that duty on.
 */
#include "PcscReaderContext.h"

#include "common/Logger.h"
#include "common/TextUtils.h"

#include <fmt/format.h>

PcscReaderContext::PcscReaderContext(PcscReaderContext&& other) noexcept
    : context_(other.context_), established_(other.established_) {
    // Without this reset both objects would release the same context.
    other.context_ = 0;
    other.established_ = false;
}

PcscReaderContext& PcscReaderContext::operator=(PcscReaderContext&& other) noexcept {
    if (this != &other) {
        Release();
        context_ = other.context_;
        established_ = other.established_;
        // The source's list is not taken over; ListReaders builds it anew on each call.
        readers_.clear();
        other.context_ = 0;
        other.established_ = false;
    }
    return *this;
}

PcscReaderContext::~PcscReaderContext() {
    Release();
}

void PcscReaderContext::Release() noexcept {
    if (established_) {
        SCardReleaseContext(context_);
    }
    established_ = false;
    context_ = 0;
}

LONG PcscReaderContext::Establish() {
    // Established at most once: a second context would leak the first.
    if (established_) {
        return 0;
    }
    const LONG status = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context_);
    if (status == 0) {
        established_ = true;
        return 0;
    }
    context_ = 0;
    ConsoleLogError(fmt::format("Error establishing context: {}", status));
    return status;
}

LONG PcscReaderContext::ListReaders() {
    readers_.clear();
    DWORD length = 0;
    // With no buffer the call only reports the length needed, in characters, which sizes the
    // string below.
    const LONG status = SCardListReadersW(context_, nullptr, nullptr, &length);
    if (status != 0 || length == 0) {
        return status;
    }
    std::u16string names(length, u'\0');
    SCardListReadersW(context_, nullptr, names.data(), &length);
    // The buffer's last unit stays zero, so the list ends even after a failed second call.
    names.push_back(u'\0');
    readers_ = SplitWideMultiString(names.c_str());
    return 0;
}

std::vector<std::u16string> PcscReaderContext::GetReaders(const std::u16string& filter) {
    std::vector<std::u16string> result;
    // The status is dropped: ListReaders clears the old names first, so a failure gives an empty
    // result, not stale readers.
    ListReaders();
    for (const std::u16string& name : readers_) {
        if (filter.empty() || name.find(filter) != std::u16string::npos) {
            result.push_back(name);
        }
    }
    return result;
}
