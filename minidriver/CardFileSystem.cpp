// The PKCS #15 file-system and signing routines of CardTransactionHandler.
#include "CardTransactionHandler.h"

#include "Tlv.h"
#include "common/CardTypes.h"
#include "common/Logger.h"
#include "common/TextUtils.h"
#include "platform/WinError.h"

#include <fmt/format.h>

namespace {

// Paths are strings of two-byte file identifiers. The object directory and token info paths start
// at the master file 3F 00, while EsignDirectory is a bare identifier that is selected below the
// current directory, so VerifyEsignPin selects the master file before it.
const Bytes MasterFile = {0x3F, 0x00};
const Bytes ObjectDirectoryPath = {0x3F, 0x00, 0x50, 0x31};
const Bytes TokenInfoPath = {0x3F, 0x00, 0x50, 0x32};
const Bytes EsignDirectory = {0x50, 0x16};

bool IsSw(const ApduExchange& exchange, BYTE sw1, BYTE sw2) {
    return exchange.sw1 == sw1 && exchange.sw2 == sw2;
}

// Cuts a path into two-byte identifiers, so 3F 00 50 31 gives {3F 00} and {50 31}. An odd last
// byte becomes an identifier of one byte, and an empty path gives an empty list, which SelectPath
// refuses.
std::vector<Bytes> SplitPath(const Bytes& path) {
    std::vector<Bytes> ids;
    for (std::size_t i = 0; i < path.size(); i += 2) {
        ids.emplace_back(path.begin() + static_cast<std::ptrdiff_t>(i),
                         path.begin() + static_cast<std::ptrdiff_t>(std::min(i + 2, path.size())));
    }
    return ids;
}

// Descends through the first element of each tag in turn.
bool Descend(const Bytes& input, std::initializer_list<BYTE> tags, Bytes& value) {
    Bytes current = input;
    for (BYTE tag : tags) {
        // The last argument is the one-based occurrence of the tag, so each level takes its first
        // match. The output is overwritten at every level, so after a false return it may hold the
        // contents of an outer element and must not be used.
        if (!FindTlv(current, tag, value, 1)) {
            return false;
        }
        current = value;
    }
    return true;
}

// Wraps a host error code in an exchange, so a refusal made before anything is sent reaches the
// caller in the same form as a card answer.
ApduExchange Refused(DWORD status) {
    return ApduExchange(status);
}

} // namespace

ApduExchange CardTransactionHandler::SelectMasterFile() {
    ApduCommand command = MakeSelectApdu(0x00, 0x0C, MasterFile);
    return Send(std::move(command));
}

ApduExchange CardTransactionHandler::SelectPkcs15Application() {
    return Send(MakeSelectPkcs15ApplicationApdu());
}

// Tries up to three ways of selecting a directory, moving on only when the card answers 6A 86
// (wrong P1-P2), that is, when it does not know the form of SELECT used. Any other answer, good or
// bad, ends the search and is returned.
ApduExchange CardTransactionHandler::SelectPath(const Bytes& path) {
    const std::vector<Bytes> ids = SplitPath(path);
    if (ids.empty()) {
        return Refused(SCARD_E_INVALID_PARAMETER);
    }
    // This zero status is a placeholder: the list is not empty here, so the loop replaces it. Only
    // the answer to the last identifier is kept and judged.
    ApduExchange result(DWORD{0});
    for (const Bytes& id : ids) {
        result = Send(MakeSelectApdu(0x01, 0x04, id));
    }
    if (!result.IsSuccess() && IsSw(result, 0x6A, 0x86)) {
        // The second form sends the whole path in one command instead of walking it one identifier
        // at a time.
        result = Send(MakeSelectApdu(0x09, 0x04, path));
    }
    if (!result.IsSuccess() && IsSw(result, 0x6A, 0x86)) {
        // The last form walks the path again with P1 = 00, selecting each identifier directly.
        for (const Bytes& id : ids) {
            result = Send(MakeSelectApdu(0x00, 0x04, id));
        }
    }
    return result;
}

// Selects the directory part, then the file by its last two bytes, then reads as many bytes as the
// file's control parameters announce. For 3F 00 50 31 it selects 3F 00 as the directory and 50 31
// as the file. A path of two bytes or fewer is looked up in the directory selected at the moment,
// so its result depends on earlier calls.
ApduExchange CardTransactionHandler::ReadFileByPath(const Bytes& path) {
    Bytes fileId = path;
    if (path.size() >= 3) {
        ApduExchange selected = SelectPath(Bytes(path.begin(), path.end() - 2));
        if (selected.IsError()) {
            return selected;
        }
        fileId.assign(path.end() - 2, path.end());
    }
    ApduExchange select = Send(MakeSelectApdu(0x02, 0x04, fileId));
    if (!select.IsSuccess()) {
        return select;
    }
    // The size comes from the answer to the SELECT above, so that command has to ask for the
    // control parameters (P2 = 04). With a size of 0 nothing is read and the SELECT exchange
    // itself is returned.
    const std::uint32_t size = select.GetFileSizeFromFcp();
    if (size == 0) {
        return select;
    }
    return ReadBinary(size);
}

ApduExchange CardTransactionHandler::ReadBinary(std::uint32_t totalLength) {
    if (totalLength > kMaxCardFileSize) {
        // READ BINARY offsets of 8000h and above would set P1's top bit, which means a short file
        // identifier to the card; a file this large is not one of ours anyway.
        ConsoleLogError(
            fmt::format("File size {} exceeds the largest readable size {}", totalLength, kMaxCardFileSize));
        return Refused(SCARD_E_UNEXPECTED);
    }
    Bytes collected;
    // Two bytes more than the file, for the status word appended after the loop.
    collected.reserve(totalLength + 2);
    std::uint32_t remaining = totalLength;
    while (remaining != 0) {
        // Reads at most 127 bytes at a time. A file of 300 bytes takes three commands: 127 bytes
        // at offset 0, 127 at 127 and 46 at 254.
        const std::uint32_t n = std::min<std::uint32_t>(remaining, 0x7F);
        const std::uint32_t offset = totalLength - remaining;
        ApduExchange answer = Send(MakeReadBinaryApdu(
            static_cast<BYTE>(offset >> 8), static_cast<BYTE>(offset & 0xFF), static_cast<BYTE>(n)));
        // The next offset is worked out from the remaining count, which drops by n, so the pieces
        // join up only if each answer holds exactly n bytes.
        if (!answer.IsSuccess() || answer.responseData.size() != n) {
            return answer;
        }
        collected.insert(collected.end(), answer.responseData.begin(), answer.responseData.end());
        remaining -= n;
    }
    // The pieces are stored without their status words. Adding 90 00 lets ParseResponse treat the
    // joined data as one successful answer; the command given to this result is never sent.
    collected.push_back(0x90);
    collected.push_back(0x00);
    ApduExchange result(MakeReadBinaryApdu(0x00, 0x00, 0x00));
    result.ParseResponse(collected);
    return result;
}

// What the bytes mean depends on the flags: PIN length limits for authentication objects, a file
// path for certificates. Empty means that a step failed or that nothing was asked for. With both
// flags set, the certificate branch runs only if the authentication object file could not be
// located or read.
Bytes CardTransactionHandler::GetDirectories(bool readAuthObjects, bool readCertificates, int index) {
    const ApduExchange od = ReadFileByPath(ObjectDirectoryPath);
    if (!od.IsSuccess()) {
        return {};
    }
    if (readAuthObjects) {
        Bytes aodfPath;
        // The object directory holds a path to the authentication object file under A8, and one to
        // the certificate file under A4 further down.
        if (Descend(od.responseData, {0xA8, 0x30, 0x04}, aodfPath)) {
            const ApduExchange aodf = ReadFileByPath(aodfPath);
            if (aodf.IsSuccess()) {
                Bytes pinObject;
                Bytes attributes;
                // The index counts from 0 but FindTlv counts from 1, so index 0 asks for the first
                // object.
                if (!FindTlv(aodf.responseData, 0x30, pinObject, index + 1) ||
                    !Descend(pinObject, {0xA1, 0x30}, attributes)) {
                    return {};
                }
                Bytes flags;
                Bytes minLength;
                Bytes storedLength;
                Bytes reference;
                // The two lengths share tag 02 and are told apart only by order: first the
                // minimum, then the stored length. The flags and the reference must be present,
                // but their values are not used.
                if (!FindTlv(attributes, 0x03, flags, 1) || !FindTlv(attributes, 0x02, minLength, 1) ||
                    !FindTlv(attributes, 0x02, storedLength, 2) || !FindTlv(attributes, 0x80, reference, 1) ||
                    storedLength.empty()) {
                    return {};
                }
                // A minimum of 04 and a stored length of 08 give {04, 08}. GetPinMinMaxLength
                // accepts exactly two bytes, so a minimum encoded in more than one byte makes it
                // report failure.
                Bytes result = minLength;
                result.push_back(storedLength[0]);
                return result;
            }
        }
    }
    if (readCertificates) {
        Bytes cdfPath;
        if (!Descend(od.responseData, {0xA4, 0x30, 0x04}, cdfPath)) {
            return {};
        }
        const ApduExchange cdf = ReadFileByPath(cdfPath);
        if (!cdf.IsSuccess()) {
            return {};
        }
        Bytes certificateObject;
        Bytes path;
        if (!FindTlv(cdf.responseData, 0x30, certificateObject, index + 1) ||
            !Descend(certificateObject, {0xA1, 0x30, 0x30, 0x04}, path)) {
            return {};
        }
        return path;
    }
    return {};
}

// Finds the certificate's path through the directory files and then reads that file. Empty covers
// every failure, and the answer to the application select is not looked at.
Bytes CardTransactionHandler::ReadCertificate(int index) {
    SelectPkcs15Application();
    const Bytes path = GetDirectories(false, true, index);
    if (path.empty()) {
        return {};
    }
    ApduExchange file = ReadFileByPath(path);
    if (!file.IsSuccess()) {
        return {};
    }
    return std::move(file.responseData);
}

bool CardTransactionHandler::GetSerialNumberAndLabelFromCIAInfo(Bytes& serialNumber, std::string& label) {
    SelectPkcs15Application();
    const ApduExchange tokenInfo = ReadFileByPath(TokenInfoPath);
    if (!tokenInfo.IsSuccess()) {
        return false;
    }
    Bytes sequence;
    Bytes version;
    Bytes serial;
    Bytes manufacturer;
    Bytes labelBytes;
    // All five elements must be found before either output is written, so both keep their old
    // values on false. The version and manufacturer are only checked for presence.
    if (!FindTlv(tokenInfo.responseData, 0x30, sequence, 1) || !FindTlv(sequence, 0x02, version, 1) ||
        !FindTlv(sequence, 0x04, serial, 1) || !FindTlv(sequence, 0x0C, manufacturer, 1) ||
        !FindTlv(sequence, 0x80, labelBytes, 1)) {
        return false;
    }
    serialNumber = serial;
    label = Latin1ToUtf8(labelBytes);
    return true;
}

// Packs the minimum into the high byte and the stored length into the low byte: {04, 08} becomes
// 0x0408. Zero means the limits could not be read.
std::uint16_t CardTransactionHandler::GetPinMinMaxLength(int index) {
    SelectPkcs15Application();
    const Bytes limits = GetDirectories(true, false, index);
    if (limits.size() != 2) {
        if (apduTrace_) {
            ConsoleLogDebug("GetPinMinMaxLength, GetDirectories call failed.");
        }
        return 0;
    }
    return static_cast<std::uint16_t>((limits[0] << 8) | limits[1]);
}

ApduExchange CardTransactionHandler::SetSignatureEnvironment(BYTE hashReference, BYTE schemeReference,
                                                             BYTE keyReference) {
    return Send(MakeMseSetApdu(hashReference, schemeReference, keyReference));
}

ApduExchange CardTransactionHandler::PsoHash(const Bytes& hash) {
    return Send(MakePsoHashApdu(hash));
}

// Runs up to three commands in order: set the environment, load the hash on the card types that
// take it, then compute the signature. The first two must go ahead of the last because the card
// keeps their effect between commands.
ApduExchange CardTransactionHandler::ComputeSignature(const Bytes& data, BYTE hashReference,
                                                      BYTE schemeReference, BYTE keyReference,
                                                      unsigned cardType) {
    ApduExchange mse = SetSignatureEnvironment(hashReference, schemeReference, keyReference);
    // 6D 00: the card has no MSE SET; it signs without the environment.
    if (mse.IsError() && !IsSw(mse, 0x6D, 0x00)) {
        return mse;
    }
    const bool takesPsoHash = cardType == AtrThalesMultiAppV5 || cardType == AtrGemaltoMultiAppV42 ||
                              cardType == AtrGemaltoMultiAppV3;
    if (takesPsoHash) {
        ApduExchange hash = PsoHash(data);
        if (hash.IsError()) {
            return hash;
        }
    }
    // The data goes into this command on every card type, also after PSO HASH has sent it.
    ApduCommand command = MakePsoComputeSignatureApdu(data);
    if (cardType == AtrThalesMultiAppV5) {
        // Asks for 96 bytes here and 64 for the two types below; other cards keep the length the
        // command builder set.
        command.le = 0x60;
    } else if (cardType == AtrGemaltoMultiAppV42 || cardType == AtrGemaltoMultiAppV3) {
        command.le = 0x40;
    }
    return Send(std::move(command));
}

// Builds the exchange itself instead of using Send, so the PIN copy inside it can be wiped before
// it is returned. Transmit wipes the serialized copy; the caller still owns, and must wipe, its
// own.
ApduExchange CardTransactionHandler::SendVerify(BYTE p2, const Bytes& pin) {
    ApduCommand command;
    command.ins = 0x20;
    command.p1 = 0x00;
    command.p2 = p2;
    command.lc = static_cast<BYTE>(pin.size() & 0xFF);
    command.data = pin;
    command.le = 0x00;
    ApduExchange exchange(std::move(command));
    Transmit(exchange);
    // The wipe has to precede the clear, since a cleared vector has no length left to overwrite.
    SecureWipe(exchange.command.data);
    exchange.command.data.clear();
    return exchange;
}

ApduExchange CardTransactionHandler::VerifyPin11(const Bytes& pin) {
    return SendVerify(0x91, pin);
}

// With an empty PIN the VERIFY carries no data, which in ISO 7816-4 asks for the verification
// state instead of presenting a PIN.
ApduExchange CardTransactionHandler::QueryPin11Status() {
    return VerifyPin11({});
}

// The PIN is checked inside the ESIGN directory, so a failed select returns early and no PIN is
// sent. On success that directory stays selected, for the status query too, and later relative
// selects start from there.
ApduExchange CardTransactionHandler::VerifyEsignPin(const Bytes& pin) {
    ApduExchange mf = SelectMasterFile();
    if (mf.IsError()) {
        ConsoleLogError(fmt::format("{}{:x}", "On selecting root MF directory: ", (mf.sw1 << 8) | mf.sw2));
        return mf;
    }
    ApduExchange esign = Send(MakeSelectApdu(0x01, 0x0C, EsignDirectory));
    if (esign.IsError()) {
        ConsoleLogError(fmt::format("{}{:x}", "On selecting ESIGN directory", (esign.sw1 << 8) | esign.sw2));
        return esign;
    }
    return SendVerify(0x95, pin);
}

ApduExchange CardTransactionHandler::QueryEsignPinStatus() {
    return VerifyEsignPin({});
}
