#pragma once

#include <QObject>
#include <QString>

#include <cstdint>

// A four-part version such as "4.1.1.0".
class VersionNumber : public QObject {
    Q_OBJECT

public:
    explicit VersionNumber(QObject* parent = nullptr);
    // Parses "major.minor.patch.build"; anything else leaves the version invalid and 0.0.0.0.
    explicit VersionNumber(const QString& text);
    VersionNumber(const VersionNumber& other);
    VersionNumber& operator=(const VersionNumber& other);
    ~VersionNumber() override = default;

    bool isValid() const { return valid; }
    std::uint32_t majorNumber() const { return major; }
    std::uint32_t minorNumber() const { return minor; }
    std::uint32_t patchNumber() const { return patch; }
    std::uint32_t buildNumber() const { return build; }

    // Compare the four numbers only; validity is not compared.
    bool operator==(const VersionNumber& other) const;
    bool operator!=(const VersionNumber& other) const { return !(*this == other); }
    bool operator<(const VersionNumber& other) const;

    QString toString() const;

    // The running program's version.
    static VersionNumber current();
    static QString currentText();

private:
    bool valid = false;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    std::uint32_t build = 0;
};
