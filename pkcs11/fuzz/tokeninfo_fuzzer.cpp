// The token information record and the file reader over it.
#include "parsing/ciainfo.h"
#include "pkcs15_fuzz.h"
#include "scardoperations/cardinfo.h"
#include "scardoperations/pkcs15files.h"

using namespace pkcs15fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto info = parseFirst<CIAInfo>(data, size, parseCIAInfo);
    if (info) {
        // The byte strings are read through, while label and manufacturer add just their sizes.
        volatile std::size_t sum = touch(info->version) + touch(info->serialNumber) + info->label.size() +
                                   info->manufacturerID.size();
        if (info->supportedAlgorithms) {
            for (const auto& a : *info->supportedAlgorithms) {
                sum = sum + touch(a.reference) + touch(a.algorithm) + touch(a.parameters) + touch(a.algRef);
            }
        }
        // Only a record with at least one version byte is passed on. No handler surrounds the
        // call, so an exception from makeCardInfo ends the run as a finding.
        if (!info->version.empty()) {
            (void)makeCardInfo(std::nullopt, &*info);
        }
    }
    return 0;
}
