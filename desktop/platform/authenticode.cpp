/*
 * Checks a package by running two external command-line tools on a descriptor the caller holds and
 * parsing what they print. Both public functions go through runWithHeldFile, which passes the
 * descriptor to the child and returns the exit code with the merged output. The signature check
 * needs the exit code, a success line and the signers' subjects to agree, while the version check
 * looks for one row of a printed table. A failed run comes back as a reason text or an empty
 * version.
 */
#include "platform/authenticode.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <fcntl.h>

namespace winapi {

namespace {

constexpr int kToolTimeoutMs = 120000;

QString toolFor(const char* variable, const char* fallback) {
    const QString configured = qEnvironmentVariable(variable);
    return configured.isEmpty() ? QString::fromLatin1(fallback) : configured;
}

QString fdPath(int fd) {
    return QStringLiteral("/dev/fd/") + QString::number(fd);
}

struct ToolRun {
    bool ran = false;
    int exitCode = -1;
    QByteArray output;
};

// Runs the tool with the held descriptor open in the child (only there: the parent's copy keeps
// its close-on-exec flag).
ToolRun runWithHeldFile(const QString& program, const QStringList& arguments, int fd) {
    ToolRun run;
    // A negative descriptor starts no tool; ran stays false, which both callers treat as a failed
    // check.
    if (fd < 0) {
        return run;
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // This runs in the child just before the program starts; without it the descriptor would be
    // closed at that moment and the /dev/fd path would name nothing.
    process.setChildProcessModifier([fd] { ::fcntl(fd, F_SETFD, 0); });
    process.start();
    if (!process.waitForStarted(kToolTimeoutMs)) {
        return run;
    }
    if (!process.waitForFinished(kToolTimeoutMs)) {
        // A tool over the time limit is killed and then waited for, so that it has ended before
        // the QProcess is destroyed; its partial output is dropped.
        process.kill();
        process.waitForFinished(-1);
        return run;
    }
    run.ran = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.output = process.readAll();
    return run;
}

// The subjects of the signers, one for each signature ("Signer #0" of each "Signer's
// certificate:" block; the chain blocks that follow are not signers).
QStringList signerSubjects(const QByteArray& output) {
    QStringList subjects;
    bool inSignerBlock = false;
    for (const QByteArray& raw : output.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line == "Signer's certificate:") {
            inSignerBlock = true;
            continue;
        }
        // Only the first subject after the heading is taken, and clearing the flag keeps the
        // subjects of later chain blocks out of the list. The 8 is the length of "Subject:".
        if (inSignerBlock && line.startsWith("Subject:")) {
            subjects.append(QString::fromUtf8(line.mid(8).trimmed()));
            inSignerBlock = false;
        }
    }
    return subjects;
}

} // namespace

SignatureCheck verifyAuthenticode(int fd, const QString& trustAnchorFile, const QString& signerSubject) {
    SignatureCheck check;
    if (trustAnchorFile.isEmpty() || signerSubject.isEmpty()) {
        check.reason = QStringLiteral("no trust anchor or signer is configured");
        return check;
    }
    const QString tool = toolFor(kSignatureToolVariable, "osslsigncode");
    const ToolRun run = runWithHeldFile(tool,
                                        {QStringLiteral("verify"), QStringLiteral("-in"), fdPath(fd),
                                         QStringLiteral("-CAfile"), trustAnchorFile},
                                        fd);
    if (!run.ran) {
        check.reason = QStringLiteral("the signature tool could not be run: ") + tool;
        return check;
    }
    const QStringList subjects = signerSubjects(run.output);
    // The word must begin a line: the first test covers every line but the first, the second
    // covers the first. The same word in the middle of a line does not count.
    const bool succeeded = run.output.contains("\nSucceeded") || run.output.startsWith("Succeeded");
    if (run.exitCode != 0 || !succeeded) {
        check.reason = QStringLiteral("the signature does not verify against the trust anchor");
        return check;
    }
    if (subjects.isEmpty()) {
        check.reason = QStringLiteral("no signer found");
        return check;
    }
    for (const QString& subject : subjects) {
        if (subject != signerSubject) {
            check.reason = QStringLiteral("signed by another signer: ") + subject;
            return check;
        }
    }
    check.trusted = true;
    return check;
}

QString msiProductVersion(int fd) {
    const ToolRun run =
        runWithHeldFile(toolFor(kMsiToolVariable, "msiinfo"),
                        {QStringLiteral("export"), fdPath(fd), QStringLiteral("Property")}, fd);
    if (!run.ran || run.exitCode != 0) {
        return {};
    }
    // Rows of "name<TAB>value" after the two header rows.
    for (const QByteArray& raw : run.output.split('\n')) {
        QByteArray line = raw;
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        const qsizetype tab = line.indexOf('\t');
        // For "ProductVersion", a tab and "1.2.3", the tab is at index 14 and the text from index
        // 15 is the version. A row without a tab gives -1 and is skipped.
        if (tab > 0 && line.left(tab) == "ProductVersion") {
            return QString::fromUtf8(line.mid(tab + 1)).trimmed();
        }
    }
    return {};
}

} // namespace winapi
