#pragma once

#include <QString>

#include <chrono>
#include <cstdint>

// Sends the port to the post address (HTTPManager::sendPostCommand) up to five times, pausing
// after each failed send; stops at the first result that is not a failure. Returns the last
// result.
int sendPortWithRetries(std::uint16_t port, const QString& postAddress, std::chrono::milliseconds pause);
