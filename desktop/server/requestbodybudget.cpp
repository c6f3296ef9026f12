/*
 * Counts the bytes granted to request bodies, kept between zero and kTotalBytes.
 */
#include "server/requestbodybudget.h"

#include <algorithm>

RequestBodyBudget& RequestBodyBudget::instance() {
    static RequestBodyBudget budget;
    return budget;
}

bool RequestBodyBudget::reserve(qint64 bytes) {
    // Subtracting from the total avoids the overflow that reserved_ + bytes could cause.
    if (bytes < 0 || bytes > kTotalBytes - reserved_) {
        return false;
    }
    reserved_ += bytes;
    return true;
}

void RequestBodyBudget::giveBack(qint64 bytes) {
    if (bytes <= 0) {
        return;
    }
    reserved_ = std::max<qint64>(reserved_ - bytes, 0);
    emit givenBack();
}
