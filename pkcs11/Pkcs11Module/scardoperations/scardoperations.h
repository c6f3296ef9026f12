#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "apdus/apdus.h"
#include "pcsc/scardconnection.h"
#include "scardoperations/selectstate.h"

// The card's file system over one connection. Commands are sent with their 61xx answers followed;
// SELECTs whose target the SelectState says is selected are skipped.

void selectRoot(const std::shared_ptr<SCardConnection>& connection, SelectState& state);
void selectFineidApplication(const std::shared_ptr<SCardConnection>& connection, SelectState& state);
void selectDf(const std::shared_ptr<SCardConnection>& connection, SelectState& state,
              std::vector<std::uint8_t> path, bool relative);
void selectDf(const std::shared_ptr<SCardConnection>& connection, SelectState& state,
              std::span<const std::uint8_t> path, bool relative);
std::uint16_t selectEfAndGetLength(const std::shared_ptr<SCardConnection>& connection, SelectState& state,
                                   const std::vector<std::uint8_t>& efPath);
// Reads a whole transparent EF inside one card transaction.
std::vector<std::uint8_t> readFile(const std::shared_ptr<SCardConnection>& connection, SelectState& state,
                                   const std::vector<std::uint8_t>& efPath);
// Selects the PIN's DF and sends VERIFY inside one card transaction; returns the answer unchecked.
ResponseApdu verifyPin(const std::shared_ptr<SCardConnection>& connection, SelectState& state,
                       std::uint8_t reference, const std::vector<std::uint8_t>& dfPath,
                       std::span<const std::uint8_t> pin);
