#pragma once
// Stand-ins for the checks of a downloaded Windows Installer package: its Authenticode signature
// (WinVerifyTrust with the signer's certificate name) and its ProductVersion property.
//
// Both read the package through a file descriptor that the caller keeps open, so that what is
// checked is the very file the caller holds, whatever happens to its name meanwhile. The tools
// get the descriptor as "/dev/fd/<n>":
//   signature: "osslsigncode verify" against one trust-anchor file (PEM) and the signer's subject
//              as osslsigncode prints it ("/C=FI/O=.../CN=..."); the environment variable
//              VELMORA_OSSLSIGNCODE names another program with the same interface;
//   version:   "msiinfo export <file> Property" (msitools); VELMORA_MSIINFO names another program.
// A tool that cannot be started, does not end within its time limit or fails counts as a failed
// check; nothing is ever run through a shell.

#include <QString>

namespace winapi {

inline constexpr const char* kSignatureToolVariable = "VELMORA_OSSLSIGNCODE";
inline constexpr const char* kMsiToolVariable = "VELMORA_MSIINFO";

struct SignatureCheck {
    bool trusted = false;
    // Why the check failed (for the log; holds no file content).
    QString reason;
};

// Verified only when every signature of the file chains to the trust anchor and every signer's
// subject equals signerSubject exactly.
SignatureCheck verifyAuthenticode(int fd, const QString& trustAnchorFile, const QString& signerSubject);

// The ProductVersion property of the package; empty when it cannot be read.
QString msiProductVersion(int fd);

} // namespace winapi
