// Precompiled header of the desktop library (cmake/VelmoraPch.cmake): the Qt, OpenSSL and
// standard headers that most of its sources include. Nothing of our own goes here.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <QtDebug>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
