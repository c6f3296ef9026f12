/*
 * Builds the nested data field of a GET DATA command from one reference byte, then gathers the
 * card's answer piece by piece: on status 61xx a processed reply yields the command that fetches
 * the next piece, and with another status the base class takes over.
 */
#include "GetData.h"

namespace VelmoraID::FINEID {

GetData::GetData(BYTE reference) {
    // 4D { 70 { BF 81 r { 7F 41 80 } } }
    const Bytes inner = {0x7F, 0x41, 0x80};
    // Lengths are counted from the inside out; reference 11h gives 4D 09 70 07 BF 81 11 03 7F 41
    // 80.
    Bytes pinObject = {0xBF, 0x81, reference, static_cast<BYTE>(inner.size())};
    pinObject.insert(pinObject.end(), inner.begin(), inner.end());
    Bytes list = {0x70, static_cast<BYTE>(pinObject.size())};
    list.insert(list.end(), pinObject.begin(), pinObject.end());
    dataField = {0x4D, static_cast<BYTE>(list.size())};
    dataField.insert(dataField.end(), list.begin(), list.end());
}

std::optional<Command> GetData::ProcessResponse(const Response& response) {
    if (response.data) {
        if (!responseData) {
            responseData.emplace();
        }
        responseData->insert(responseData->end(), response.data->begin(), response.data->end());
    }
    if (response.sw1 == 0x61) {
        return Command(0x00, 0xC0, 0x00, 0x00, std::nullopt, 0x00);
    }
    return Apdu::ProcessResponse(response);
}

Command GetData::BuildCommand() const {
    return Command(0x00, 0xCB, 0x3F, 0xFF, dataField, 0x00);
}

} // namespace VelmoraID::FINEID
