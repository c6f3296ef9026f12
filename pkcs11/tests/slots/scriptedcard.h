#pragma once

#include <deque>
#include <string>
#include <vector>

#include "parsing/tlvhelpers.h"
#include "pcsc/scardconnection.h"

// A card that records every command (hexadecimal) and answers from a queue of answers given as
// hexadecimal data followed by the status word; an empty queue answers 90 00.
class ScriptedCard : public SCardConnection {
public:
    explicit ScriptedCard(CardModel model = CardModelUnknown) : SCardConnection(ConnectionMode::Card, model) {}

    std::deque<std::string> answers;
    std::vector<std::string> sent;
    int openTransactions = 0;
    int transactions = 0;

    void beginTransaction() override {
        ++transactions;
        ++openTransactions;
    }
    void endTransaction() override { --openTransactions; }

    // The commands sent, without the SELECT commands.
    std::vector<std::string> withoutSelects() const {
        std::vector<std::string> result;
        for (const auto& command : sent) {
            if (command.substr(2, 2) != "a4") {
                result.push_back(command);
            }
        }
        return result;
    }

protected:
    ResponseApdu transmitOnce(const CommandApdu& command) override {
        sent.push_back(bytesToHex(command.serialize()));
        if (command.ins == 0xA4 || answers.empty()) {
            return ResponseApdu{0x90, 0x00, {}};
        }
        std::string answer = answers.front();
        answers.pop_front();
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i + 1 < answer.size(); i += 2) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(answer.substr(i, 2), nullptr, 16)));
        }
        return parseResponseApdu(bytes);
    }
};
