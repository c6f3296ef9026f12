/*
 * Ties a PC/SC context to the lifetime of an object: the constructor obtains the handle through
 * PCSC or throws, and the destructor releases it.
 */
#include "Card/pcsccontext.h"

#include "Card/pcsc.h"
#include "core/messagelogger.h"
#include "core/scexception.h"

PcscContext::PcscContext() {
    const LONG result = PCSC::establishContext(SCARD_SCOPE_USER, nullptr, nullptr, &handle_);
    const std::uint32_t code = winapi::pcscCode(result);
    // A smart card service that is not running is reported like a missing reader, and neither is
    // logged; other failures are logged with their code.
    if (code == winapi::pcscCode(SCARD_E_NO_SERVICE) ||
        code == winapi::pcscCode(SCARD_E_NO_READERS_AVAILABLE)) {
        throw SCException(SCException::NoReaderFound, code);
    }
    if (code != 0) {
        MessageLogger::instance()->log(QStringLiteral("SCardEstablishContext failed error code hex ") +
                                           QString::number(code, 16),
                                       MessageLogger::Error);
        throw SCException(SCException::EstablishContextFailed, code);
    }
    established_ = true;
}

PcscContext::~PcscContext() {
    if (established_) {
        // Also in virtual mode, where the handle is 0 and the failure means nothing.
        ::SCardReleaseContext(handle_);
    }
}
