#include "scardoperations/scardoperations.h"

#include <algorithm>

#include <fmt/format.h>

#include "apduresponseexception.h"
#include "internalexception.h"
#include "logging.h"
#include "parsing/tlvhelpers.h"

namespace {

bool ok(const ResponseApdu& response) {
    return response.sw1 == 0x61 || (response.sw1 == 0x90 && response.sw2 == 0x00);
}

const std::vector<std::uint8_t>& pkcs15Aid() {
    static const std::vector<std::uint8_t> aid{0xA0, 0x00, 0x00, 0x00, 0x63, 0x50,
                                               0x4B, 0x43, 0x53, 0x2D, 0x31, 0x35};
    return aid;
}

} // namespace

void selectRoot(const std::shared_ptr<SCardConnection>& connection, SelectState& state) {
    logInfo("Select root");
    if (state.currentPath == std::vector<std::uint8_t>{0x3F, 0x00}) {
        logInfo("Already selected");
        return;
    }
    const ResponseApdu response = connection->transmit(selectMfApdu(), true);
    if (!ok(response)) {
        throw ApduResponseException(SOURCE_LOCATION, response.statusWord(),
                                    "On selecting root MF directory.");
    }
    state.currentPath = {0x3F, 0x00};
}

void selectFineidApplication(const std::shared_ptr<SCardConnection>& connection, SelectState& state) {
    logInfo("Select FINEID");
    if (state.selectedAid == pkcs15Aid()) {
        logInfo("Already selected");
        return;
    }
    const ResponseApdu response = connection->transmit(selectPkcs15AidApdu(), true);
    if (!ok(response)) {
        throw ApduResponseException(SOURCE_LOCATION, response.statusWord(),
                                    "On selecting FINEID application on card.");
    }
    state.selectedAid = pkcs15Aid();
}

void selectDf(const std::shared_ptr<SCardConnection>& connection, SelectState& state,
              std::span<const std::uint8_t> path, bool relative) {
    const std::string pathText = bytesToHex(path);
    logInfo(fmt::format("Select DF {}", pathText));
    if (path.size() % 2 != 0) {
        throw InternalException(SOURCE_LOCATION, "Invalid EF path size");
    }
    std::span<const std::uint8_t> remaining = path;
    if (!relative) {
        if (std::equal(state.currentPath.begin(), state.currentPath.end(), path.begin(), path.end())) {
            logInfo("Already selected");
            return;
        }
        if (path.size() < 2 || path[0] != 0x3F || path[1] != 0x00) {
            throw InternalException(SOURCE_LOCATION, "Unexpected absolute path");
        }
        selectRoot(connection, state);
        state.currentPath = {0x3F, 0x00};
        remaining = path.subspan(2);
    }
    for (std::size_t i = 0; i < remaining.size(); i += 2) {
        const std::vector<std::uint8_t> id{remaining[i], remaining[i + 1]};
        ResponseApdu response = connection->transmit(selectFileApdu(0x01, 0x0C, id), true);
        if (response.statusWord() == 0x6A86) {
            // Some cards refuse P1 01; select the same identifier with P1 00.
            response = connection->transmit(selectFileApdu(0x00, 0x0C, id), true);
            if (!ok(response)) {
                throw ApduResponseException(SOURCE_LOCATION, response.statusWord(),
                                            "On selecting DF file " + pathText);
            }
        } else if (!ok(response)) {
            throw ApduResponseException(SOURCE_LOCATION, response.statusWord(),
                                        "On selecting DF file " + pathText);
        }
        state.currentPath.insert(state.currentPath.end(), id.begin(), id.end());
    }
}

void selectDf(const std::shared_ptr<SCardConnection>& connection, SelectState& state,
              std::vector<std::uint8_t> path, bool relative) {
    selectDf(connection, state, std::span<const std::uint8_t>(path), relative);
}

std::uint16_t selectEfAndGetLength(const std::shared_ptr<SCardConnection>& connection, SelectState& state,
                                   const std::vector<std::uint8_t>& efPath) {
    logInfo(fmt::format("Select EF and get length: {}", bytesToHex(efPath)));
    if (state.currentPath != efPath) {
        if (efPath.size() < 2) {
            throw InternalException(SOURCE_LOCATION, "Empty EF path");
        }
        selectDf(connection, state, std::span<const std::uint8_t>(efPath.data(), efPath.size() - 2), true);
    } else {
        logInfo("Already selected");
    }
    if (efPath.size() < 2) {
        throw InternalException(SOURCE_LOCATION, "Empty EF path");
    }
    const std::vector<std::uint8_t> id(efPath.end() - 2, efPath.end());
    const ResponseApdu response = connection->transmit(selectFileApdu(0x02, 0x04, id), true);
    if (!ok(response)) {
        throw ApduResponseException(SOURCE_LOCATION, response.statusWord(),
                                    "On selecting EF file " + bytesToHex(efPath));
    }
    state.currentPath = efPath;

    FlatTlv fcp;
    try {
        fcp = parseFlatTlv(response.data);
    } catch (const std::exception& e) {
        throw InternalException(SOURCE_LOCATION,
                                std::string("Exception while parsing FCP data: ") + e.what());
    }
    if (fcp.tag != 0x62) {
        throw InternalException(SOURCE_LOCATION, "Unexpected FCP head tag value: " + byteToHex(fcp.tag));
    }
    auto size = fcp.children.find(0x80);
    if (size == fcp.children.end()) {
        size = fcp.children.find(0x81);
    }
    if (size == fcp.children.end()) {
        throw InternalException(SOURCE_LOCATION, "Did not find file size tag 0x80 or 0x81 in FCP data");
    }
    if (size->second.size() != 2) {
        throw InternalException(
            SOURCE_LOCATION, fmt::format("Unexpected number of file length bytes: {}", size->second.size()));
    }
    return static_cast<std::uint16_t>(size->second[0] << 8 | size->second[1]);
}

std::vector<std::uint8_t> readFile(const std::shared_ptr<SCardConnection>& connection, SelectState& state,
                                   const std::vector<std::uint8_t>& efPath) {
    CardTransaction transaction(*connection);
    selectRoot(connection, state);
    const std::size_t length = selectEfAndGetLength(connection, state, efPath);
    logFileLength("File length: {}.", length);
    std::vector<std::uint8_t> content;
    content.reserve(length);
    std::size_t offset = 0;
    while (offset < length) {
        const auto count = static_cast<unsigned>(std::min<std::size_t>(length - offset, 0xE7));
        const ResponseApdu response =
            connection->transmit(readBinaryApdu(count, static_cast<unsigned>(offset)), true);
        if (!ok(response)) {
            throw ApduResponseException(SOURCE_LOCATION, response.statusWord(), "On Read Binary APDU");
        }
        // Advance by what the card really returned: a short answer is read on from where it
        // ended, an empty one would never finish, and more than asked for is not this file.
        if (response.data.empty()) {
            throw InternalException(SOURCE_LOCATION, "Read Binary returned no data");
        }
        if (response.data.size() > count) {
            throw InternalException(SOURCE_LOCATION, "Read Binary returned more data than requested");
        }
        logFileLength("Bytes read: {}.", response.data.size());
        content.insert(content.end(), response.data.begin(), response.data.end());
        offset += response.data.size();
    }
    return content;
}

ResponseApdu verifyPin(const std::shared_ptr<SCardConnection>& connection, SelectState& state,
                       std::uint8_t reference, const std::vector<std::uint8_t>& dfPath,
                       std::span<const std::uint8_t> pin) {
    CardTransaction transaction(*connection);
    selectDf(connection, state, std::vector<std::uint8_t>(dfPath), false);
    return connection->transmit(verifyApdu(reference, pin, connection->cardModel()), true);
}
