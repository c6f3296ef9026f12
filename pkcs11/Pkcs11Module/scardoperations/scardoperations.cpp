/*
 * Carries out the card commands: selecting files, reading them, and the PIN, key and signature
 * operations. SelectState is shared by the select functions, which compare it with the target to
 * skip a SELECT and update it only after the card has accepted one. readFile goes from selectRoot
 * through selectEfAndGetLength to a loop of READ BINARY commands. Operations made of several
 * dependent commands mostly hold a CardTransaction, since a later command relies on the DF or
 * security environment set by an earlier one. A refused command generally becomes an
 * ApduResponseException with the status word; verifyPin returns its answer and getDocp leaves a
 * result empty instead.
 */
#include "scardoperations/scardoperations.h"

#include <algorithm>
#include <cstring>

#include <botan/ber_dec.h>
#include <botan/exceptn.h>

#include <fmt/format.h>

#include "core/apduresponseexception.h"
#include "core/internalexception.h"
#include "core/logging.h"
#include "parsing/tlvhelpers.h"

namespace {

// Accepts 90 00 and any 61xx, the status that says more response data is waiting. 90 01 or 63 C2
// counts as a failure.
bool ok(const ResponseApdu& response) {
    return response.sw1 == 0x61 || (response.sw1 == 0x90 && response.sw2 == 0x00);
}

// Built once, on the first call. The same value is compared with selectedAid and stored there, so
// the skip in selectFineidApplication works only if both use this function.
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
    // Set only after the card accepted the SELECT; when it throws, the old path stays recorded.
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

// Walks the path one two-byte identifier at a time. An absolute path must start with 3F 00 and is
// walked from the root; a relative one continues from the current DF, and an empty relative path
// sends nothing.
void selectDf(const std::shared_ptr<SCardConnection>& connection, SelectState& state,
              std::span<const std::uint8_t> path, bool relative) {
    const std::string pathText = bytesToHex(path);
    logInfo(fmt::format("Select DF {}", pathText));
    // The loop below reads two bytes per step, so an odd length would run past the end.
    if (path.size() % 2 != 0) {
        throw InternalException(SOURCE_LOCATION, "Invalid EF path size");
    }
    std::span<const std::uint8_t> remaining = path;
    if (!relative) {
        // Only an exact match is skipped. If the current path is merely a parent of the target,
        // the walk starts again from the root.
        if (std::equal(state.currentPath.begin(), state.currentPath.end(), path.begin(), path.end())) {
            logInfo("Already selected");
            return;
        }
        if (path.size() < 2 || path[0] != 0x3F || path[1] != 0x00) {
            throw InternalException(SOURCE_LOCATION, "Unexpected absolute path");
        }
        selectRoot(connection, state);
        state.currentPath = {0x3F, 0x00};
        // The root is selected by now, so its two bytes are dropped: 3F 00 50 15 leaves 50 15 and
        // one SELECT.
        remaining = path.subspan(2);
    }
    for (std::size_t i = 0; i < remaining.size(); i += 2) {
        const std::vector<std::uint8_t> id{remaining[i], remaining[i + 1]};
        ResponseApdu response = connection->transmit(selectFileApdu(0x01, 0x0C, id), true);
        // 6A86 means wrong P1 or P2, so only this status leads to a second try; any other refusal
        // throws at once.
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
        // Appended after each accepted step, so if a later one fails, currentPath still names the
        // DF that was reached.
        state.currentPath.insert(state.currentPath.end(), id.begin(), id.end());
    }
}

void selectDf(const std::shared_ptr<SCardConnection>& connection, SelectState& state,
              std::vector<std::uint8_t> path, bool relative) {
    // The explicit span picks the other overload; passing the vector itself would call this one
    // again without end.
    selectDf(connection, state, std::span<const std::uint8_t>(path), relative);
}

// Walks to the EF's parent from the current DF, selects the EF and takes its size from the FCP
// answer. The caller must have selected the DF that efPath starts from, as readFile does with the
// root.
std::uint16_t selectEfAndGetLength(const std::shared_ptr<SCardConnection>& connection, SelectState& state,
                                   const std::vector<std::uint8_t>& efPath) {
    logInfo(fmt::format("Select EF and get length: {}", bytesToHex(efPath)));
    if (state.currentPath != efPath) {
        if (efPath.size() < 2) {
            throw InternalException(SOURCE_LOCATION, "Empty EF path");
        }
        // Everything but the last identifier is the DF part. For 50 31 it is empty and no DF is
        // selected. An odd efPath leaves an odd DF part, which selectDf refuses.
        selectDf(connection, state, std::span<const std::uint8_t>(efPath.data(), efPath.size() - 2), true);
    } else {
        logInfo("Already selected");
    }
    // Still needed after the check above, which is skipped when the paths are equal: an empty
    // efPath matches the empty path of a fresh SelectState and would make end() - 2 invalid.
    if (efPath.size() < 2) {
        throw InternalException(SOURCE_LOCATION, "Empty EF path");
    }
    const std::vector<std::uint8_t> id(efPath.end() - 2, efPath.end());
    // Sent even when the EF is already selected, because the size comes from this answer. P2 04
    // asks for the FCP, where selectDf's 0C asks for no data.
    const ResponseApdu response = connection->transmit(selectFileApdu(0x02, 0x04, id), true);
    if (!ok(response)) {
        throw ApduResponseException(SOURCE_LOCATION, response.statusWord(),
                                    "On selecting EF file " + bytesToHex(efPath));
    }
    // Replaces the path selectDf built up with the caller's own form. As this is normally not 3F
    // 00, the next selectRoot sends its SELECT again, which brings the card back from the EF.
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
    // Tag 80 is preferred, and 81 is used only when 80 is absent.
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
    // Big-endian: the bytes 01 2C give 300. Two bytes limit the length to 65535, which fits the
    // return type.
    return static_cast<std::uint16_t>(size->second[0] << 8 | size->second[1]);
}

std::vector<std::uint8_t> readFile(const std::shared_ptr<SCardConnection>& connection, SelectState& state,
                                   const std::vector<std::uint8_t>& efPath) {
    // Held until return, so no other application can change the selected file between the SELECT
    // and the last READ BINARY.
    CardTransaction transaction(*connection);
    // selectEfAndGetLength walks efPath relative to the current DF, so the root has to be current
    // first.
    selectRoot(connection, state);
    const std::size_t length = selectEfAndGetLength(connection, state, efPath);
    logFileLength("File length: {}.", length);
    std::vector<std::uint8_t> content;
    content.reserve(length);
    std::size_t offset = 0;
    while (offset < length) {
        // At most E7 (231) bytes a command: a file of 500 bytes is asked for as 231, 231 and 38
        // when the answers are full. A file of length 0 skips the loop and gives an empty result.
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

// A failed selectDf throws before the PIN is sent. From VERIFY on, the caller has to look at the
// status word, as a wrong PIN raises no exception here.
ResponseApdu verifyPin(const std::shared_ptr<SCardConnection>& connection, SelectState& state,
                       std::uint8_t reference, const std::vector<std::uint8_t>& dfPath,
                       std::span<const std::uint8_t> pin) {
    CardTransaction transaction(*connection);
    selectDf(connection, state, std::vector<std::uint8_t>(dfPath), false);
    return connection->transmit(verifyApdu(reference, pin, connection->cardModel()), true);
}

namespace {

// The content of the 70 element that wraps a GET DATA answer.
Botan::BER_Decoder enterDataWrapper(const std::vector<std::uint8_t>& data, Botan::BER_Object& holder) {
    Botan::BER_Decoder outer(data);
    holder = outer.get_next_object();
    // The tag byte 70 is 0111 0000 in binary: class application, constructed, number 16. Only the
    // first element of the answer is examined.
    if (holder.get_class() !=
            static_cast<Botan::ASN1_Tag>(Botan::ASN1_Tag::APPLICATION | Botan::ASN1_Tag::CONSTRUCTED) ||
        static_cast<unsigned>(holder.type()) != 16) {
        throw Botan::BER_Decoding_Error("Unexpected GET DATA answer");
    }
    return Botan::BER_Decoder(holder.bits(), holder.length());
}

} // namespace

// Either result may be empty: a refused GET DATA leaves its optional unset and is not an error. An
// accepted answer that can't be decoded does throw, as does a failed selectDf.
std::pair<std::optional<PinObject::ControlParameters>, std::optional<PinObject::UsageParameters>>
getDocp(std::shared_ptr<SCardConnection>& connection, SelectState& state, std::uint8_t reference,
        const std::vector<std::uint8_t>& path) {
    selectDf(connection, state, std::vector<std::uint8_t>(path), false);
    logMessage<LogLevel::INFO>("getDocp: {}, {}", static_cast<unsigned>(reference), bytesToHex(path));
    const CardModel model = connection->cardModel();
    std::optional<PinObject::ControlParameters> control;
    std::optional<PinObject::UsageParameters> usage;
    if (isMultiApp(model)) {
        const ResponseApdu answer =
            connection->transmit(getDataApdu({0xA0, 0x03, 0x83, 0x01, reference}, model), true);
        // For multi-application cards the answer only decides whether control parameters are given
        // at all; the values are constants, not read from the card.
        if (ok(answer)) {
            PinObject::ControlParameters fixed;
            fixed.maxTries = 5;
            fixed.remainingTries = 5;
            fixed.value80 = 12;
            fixed.value9C = 255;
            fixed.value9D = 255;
            control = fixed;
        }
        // Filled in whether or not the card accepted the command, so usage is set for these cards
        // in either case.
        PinObject::UsageParameters lengths;
        lengths.maxPinLength = 12;
        lengths.minPinLength = 4;
        usage = lengths;
        return {control, usage};
    }
    // The lengths nest: 08 covers everything from 70 on, and 06 everything from BF on. The
    // reference is the last byte of the three-byte tag BF 81 xx, so it must stay below 80; a set
    // high bit would continue the tag.
    const ResponseApdu docp = connection->transmit(
        getDataApdu({0x4D, 0x08, 0x70, 0x06, 0xBF, 0x81, reference, 0x02, 0xA0, 0x80}, model), true);
    if (ok(docp)) {
        Botan::BER_Object holder;
        Botan::BER_Decoder content = enterDataWrapper(docp.data, holder);
        PinObject::ControlParameters parameters;
        parameters.decode_from(content);
        control = parameters;
    }
    // The requested tag 7F 41 has two bytes where A0 had one, which makes each enclosing length
    // one higher than in the command above.
    const ResponseApdu doup = connection->transmit(
        getDataApdu({0x4D, 0x09, 0x70, 0x07, 0xBF, 0x81, reference, 0x03, 0x7F, 0x41, 0x80}, model), true);
    if (ok(doup)) {
        Botan::BER_Object holder;
        Botan::BER_Decoder content = enterDataWrapper(doup.data, holder);
        PinObject::UsageParameters parameters;
        parameters.decode_from(content);
        usage = parameters;
    }
    return {control, usage};
}

std::vector<std::uint8_t> decipherOnCard(std::shared_ptr<SCardConnection>& connection,
                                         std::uint8_t algorithmReference,
                                         const std::vector<std::uint8_t>& keyReference,
                                         const std::vector<std::uint8_t>& cryptogram) {
    CardTransaction transaction(*connection);
    // MSE SET chooses the algorithm and key that PSO DECIPHER then uses, so it must succeed first
    // and stay in the same transaction.
    const ResponseApdu mse = connection->transmit(
        mseSetApdu(MseConfidentialityTemplate, {algorithmReference}, keyReference), true);
    if (!ok(mse)) {
        throw ApduResponseException(SOURCE_LOCATION, mse.statusWord(), "MSE SET failed.");
    }
    // The leading 81 is part of the data to send: a cryptogram of 256 bytes makes 257.
    std::vector<std::uint8_t> data{0x81};
    data.insert(data.end(), cryptogram.begin(), cryptogram.end());
    std::size_t position = 0;
    ResponseApdu last;
    // psoDecipherApdu must move position forward, as the loop ends only when it reaches the end of
    // data. Each part has to be accepted before the next is sent, and only the last answer's data
    // is returned.
    do {
        last = connection->transmit(psoDecipherApdu(data, position), true);
        if (!ok(last)) {
            throw ApduResponseException(SOURCE_LOCATION, last.statusWord(), "PSO DECIPHER failed.");
        }
    } while (position < data.size());
    return last.data;
}

// Two steps: the card generates the pair, then the public key is fetched with GET DATA and
// returned unparsed. If the second step throws, the card has already reported the generation as
// done.
std::vector<std::uint8_t> generateKeyPairOnCard(std::shared_ptr<SCardConnection>& connection,
                                                std::uint8_t keyReference) {
    CardTransaction transaction(*connection);
    const ResponseApdu generated = connection->transmit(
        CommandApdu(0x00, 0x47, 0x00, 0x00, {0x70, 0x03, 0xBF, 0x90, keyReference}), true);
    if (!ok(generated)) {
        throw ApduResponseException(SOURCE_LOCATION, generated.statusWord(),
                                    "GENERATE ASYMMETRIC KEY PAIR failed.");
    }
    // Again the key reference ends a three-byte tag, BF A0 xx, and must be below 80; 07 and 09
    // count the bytes that follow them.
    const ResponseApdu publicKey = connection->transmit(
        CommandApdu(0x00, 0xCB, 0x3F, 0xFF,
                    {0x4D, 0x09, 0x70, 0x07, 0xBF, 0xA0, keyReference, 0x03, 0x7F, 0x49, 0x80}),
        true);
    if (!ok(publicKey)) {
        throw ApduResponseException(SOURCE_LOCATION, publicKey.statusWord(), "GET DATA failed.");
    }
    return publicKey.data;
}

void initTokenOnCard(std::shared_ptr<SCardConnection>& connection, SelectState& state,
                     std::uint8_t verifyReference, std::span<const std::uint8_t> verifyPin,
                     std::uint8_t resetReference, bool resetLocal, const std::vector<std::uint8_t>& path,
                     std::optional<std::span<const std::uint8_t>> newPin) {
    CardTransaction transaction(*connection);
    // VERIFY goes out before selectDf, so verifyReference is resolved in the DF that is current on
    // entry; path applies to the reset only.
    const ResponseApdu verified =
        connection->transmit(verifyApdu(verifyReference, verifyPin, connection->cardModel()), true);
    if (!ok(verified)) {
        throw ApduResponseException(SOURCE_LOCATION, verified.statusWord(), "VERIFY failed.");
    }
    selectDf(connection, state, std::vector<std::uint8_t>(path), false);
    SecureBytes data;
    if (newPin) {
        data.assign(newPin->begin(), newPin->end());
    }
    // P1 02 says the data holds a new PIN, 03 that there is none. A newPin that is present but
    // empty still sends 02. A local reference gets the high bit: 11 becomes 91.
    const CommandApdu reset(0x00, 0x2C, newPin ? 0x02 : 0x03,
                            static_cast<std::uint8_t>(resetReference | (resetLocal ? 0x80 : 0x00)), data);
    const ResponseApdu answer = connection->transmit(reset, true);
    if (!ok(answer)) {
        throw ApduResponseException(SOURCE_LOCATION, answer.statusWord(), "RESET RETRY COUNTER failed.");
    }
}

void changeReferenceData(std::shared_ptr<SCardConnection>& connection, SelectState& state,
                         std::uint8_t reference, bool local, const std::vector<std::uint8_t>& path,
                         std::span<const std::uint8_t> oldPin, std::span<const std::uint8_t> newPin) {
    CardTransaction transaction(*connection);
    selectDf(connection, state, std::vector<std::uint8_t>(path), false);
    SecureBytes data;
    // Reserving the full size keeps both inserts in one buffer, so the old PIN is not copied to a
    // second allocation when the new one is added.
    data.reserve(oldPin.size() + newPin.size());
    // Old PIN first, then the new one, with nothing to mark the border, so both must already have
    // the length the card expects.
    data.insert(data.end(), oldPin.begin(), oldPin.end());
    data.insert(data.end(), newPin.begin(), newPin.end());
    const CommandApdu change(0x00, 0x24, 0x00, static_cast<std::uint8_t>(reference | (local ? 0x80 : 0x00)),
                             data);
    const ResponseApdu answer = connection->transmit(change, true);
    if (!ok(answer)) {
        throw ApduResponseException(SOURCE_LOCATION, answer.statusWord(), "CHANGE REFERENCE DATA failed.");
    }
}

// Selects no DF, so the key reference is resolved in whichever DF the caller has made current.
std::vector<std::uint8_t> signOnCard(std::shared_ptr<SCardConnection> connection, SelectState& /*state*/,
                                     const std::vector<std::uint8_t>& keyReference,
                                     const AuthenticationParameters& authentication,
                                     const std::vector<std::uint8_t>& data, std::uint32_t hash,
                                     std::uint32_t keyType) {
    if (keyReference.size() != 1) {
        throw InternalException(SOURCE_LOCATION, "Unexpected key size");
    }
    std::uint8_t r = keyReference[0];
    const CardModel model = connection->cardModel();
    // Multi-application cards get the reference unchanged; for others a local key has the high bit
    // set, so 01 becomes 81.
    if (!isMultiApp(model) && authentication.local) {
        r |= 0x80;
    }
    const std::uint8_t a = algorithmReference(hash, keyType);
    CardTransaction transaction(*connection);
    checkResponse(connection->transmit(mseSetApdu(MseSignatureTemplate, {a}, {r}), false));
    // These cards take the data in a separate PSO HASH command, after MSE SET has named the hash
    // algorithm, and the signature command then carries no data. The order matters: the signature
    // is computed over what PSO HASH left on the card.
    if (isMultiApp(model)) {
        const std::uint8_t h = algorithmReference(hash, 0);
        checkResponse(connection->transmit(mseSetApdu(MseHashTemplate, {h}, {}), false));
        checkResponse(connection->transmit(psoHashApdu(0, data), false));
        const ResponseApdu signature = connection->transmit(psoComputeSignatureApdu(a, {}), true);
        checkResponse(signature);
        return signature.data;
    }
    // Other cards take the data directly in the signature command.
    const ResponseApdu signature = connection->transmit(psoComputeSignatureApdu(a, data), true);
    checkResponse(signature);
    return signature.data;
}
