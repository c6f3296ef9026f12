/*
 * Parses, compares and prints four-part version numbers held as four unsigned integers and a
 * validity flag. The program's own version is one text constant; current() runs it through the
 * same parser, while currentText() hands it out unparsed.
 */
#include "core/versionnumber.h"

#include <QStringList>

#include <tuple>

namespace {
const QString kProgramVersion = QStringLiteral("4.1.1.0");
}

VersionNumber::VersionNumber(QObject* parent) : QObject(parent) {}

VersionNumber::VersionNumber(const QString& text) : QObject(nullptr) {
    // Empty parts are kept, so "4..1.1.0" counts five parts and is refused instead of passing as
    // 4.1.1.0.
    const QStringList parts = text.split('.', Qt::KeepEmptyParts);
    if (parts.size() != 4) {
        return;
    }
    // Collected here first: a failing or overflowing last part must not leave the members half
    // filled.
    std::uint32_t numbers[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = parts[i].toUInt(&ok, 10);
        if (!ok) {
            return;
        }
    }
    major = numbers[0];
    minor = numbers[1];
    patch = numbers[2];
    build = numbers[3];
    valid = true;
}

VersionNumber::VersionNumber(const VersionNumber& other) : QObject(other.parent()) {
    *this = other;
}

VersionNumber& VersionNumber::operator=(const VersionNumber& other) {
    valid = other.valid;
    major = other.major;
    minor = other.minor;
    patch = other.patch;
    build = other.build;
    return *this;
}

bool VersionNumber::operator==(const VersionNumber& other) const {
    return std::tie(major, minor, patch, build) ==
           std::tie(other.major, other.minor, other.patch, other.build);
}

bool VersionNumber::operator<(const VersionNumber& other) const {
    return std::tie(major, minor, patch, build) <
           std::tie(other.major, other.minor, other.patch, other.build);
}

QString VersionNumber::toString() const {
    return QStringLiteral("%1.%2.%3.%4").arg(major).arg(minor).arg(patch).arg(build);
}

VersionNumber VersionNumber::current() {
    return VersionNumber(kProgramVersion);
}

QString VersionNumber::currentText() {
    return kProgramVersion;
}
