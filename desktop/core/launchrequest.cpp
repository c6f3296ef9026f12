/*
 * Turns a launch request into an http or https address, and possibly a program to open it with,
 * then launches it. resolveLaunchRequest strips the scheme prefix, fills in the port and takes the
 * address from the settings or from the request itself. checkedPlan marks the plan as refused if
 * the address does not pass. runLaunchCommand then starts the plan's program, or opens the default
 * browser when there is none.
 */
#include "core/launchrequest.h"

#include "core/messagelogger.h"
#include "core/settings.h"

#include <QDebug>
#include <QDesktopServices>
#include <QProcess>

namespace {

const QString kLongPrefix = QStringLiteral("lumosmartcard://");
const QString kShortPrefix = QStringLiteral("lumosmartcard:");
const QString kDefaultRequest = QStringLiteral("default");
const QString kLoginPath = QStringLiteral("User/PortSelectLogin/");

// Handles both spellings, because the braces may arrive percent-encoded: %7B is { and %7D is }.
QString replacePort(QString text, const QString& port) {
    text.replace(QStringLiteral("{PORT}"), port);
    text.replace(QStringLiteral("%7BPORT%7D"), port);
    return text;
}

// The finished URL checked; the plan is refused when it is not an address to open.
LaunchPlan checkedPlan(const QString& url, const QStringList& program) {
    LaunchPlan plan;
    // The characters are checked on the raw text, since tolerant parsing may encode a blank
    // instead of rejecting it. A refused plan is returned before its address and program are
    // filled in.
    if (hasRefusedUrlCharacters(url) || !launchableUrl(url)) {
        logs::log(QStringLiteral("Launch refused: not an http or https address: \"") + url + QLatin1Char('"'),
                  MessageLogger::Warning);
        plan.refused = true;
        return plan;
    }
    plan.url = url;
    plan.program = program;
    return plan;
}

} // namespace

bool hasRefusedUrlCharacters(const QString& text) {
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('`') || c.isSpace()) {
            return true;
        }
        const QChar::Category category = c.category();
        // Catches invisible characters that isSpace misses, such as the zero-width space U+200B.
        if (category == QChar::Other_Control || category == QChar::Other_Format) {
            return true;
        }
    }
    return false;
}

std::optional<QUrl> launchableUrl(const QString& text) {
    // Tolerant parsing, as browsers read addresses; quotes, blanks and control characters are
    // refused before (hasRefusedUrlCharacters).
    const QUrl url(text, QUrl::TolerantMode);
    // A text can parse as valid and still name no host, for instance a relative path.
    if (!url.isValid() || url.host().isEmpty()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return std::nullopt;
    }
    return url;
}

bool isSchemeArgument(const QString& text) {
    // Needs its own test: kShortPrefix has its colon where this scheme goes on with "post".
    return text.startsWith(kShortPrefix, Qt::CaseInsensitive) ||
           text.startsWith(QStringLiteral("lumosmartcardpost:"), Qt::CaseInsensitive);
}

QStringList launchProgramArguments(const QString& commandTemplate, const QStringList& placeholders,
                                   const QString& url) {
    // Split before the address is put in, so that the address stays inside one argument whatever
    // it contains. The template "viewer --open {URL}" gives three arguments, the last being the
    // address. An empty template gives an empty list.
    QStringList arguments = QProcess::splitCommand(commandTemplate);
    for (QString& argument : arguments) {
        for (const QString& placeholder : placeholders) {
            argument.replace(placeholder, url);
        }
    }
    // Without a program name there is nothing to start; the empty list makes runLaunchCommand use
    // the browser.
    if (!arguments.isEmpty() && arguments.first().isEmpty()) {
        return {};
    }
    return arguments;
}

LaunchPlan resolveLaunchRequest(std::uint16_t port, const QString& original, bool custom) {
    const QString portText = QString::number(port);
    const Settings* settings = Settings::instance();
    QString request = original;

    bool prefixed = false;
    // The long prefix must be tested first: it also begins with the short one, which would leave
    // "//" in front of the request.
    if (request.startsWith(kLongPrefix, Qt::CaseInsensitive)) {
        request.remove(0, kLongPrefix.size());
        prefixed = true;
    } else if (request.startsWith(kShortPrefix, Qt::CaseInsensitive)) {
        request.remove(0, kShortPrefix.size());
        prefixed = true;
    }
    // Only a prefixed request can switch custom on this way. The search leaves out the braces so
    // that it finds both spellings. With port 5000, "host/{PORT_WITH_CUSTOM_COMMAND}" becomes
    // "host/5000".
    if (prefixed && request.contains(QLatin1String("PORT_WITH_CUSTOM_COMMAND"))) {
        request.replace(QStringLiteral("{PORT_WITH_CUSTOM_COMMAND}"), portText);
        request.replace(QStringLiteral("%7BPORT_WITH_CUSTOM_COMMAND%7D"), portText);
        custom = true;
    }

    if (request == kDefaultRequest) {
        // The parts are joined with no slash added between the server address and the path.
        const QString url = settings->serverAddress() + kLoginPath + portText;
        return checkedPlan(
            url, launchProgramArguments(settings->loginLaunchCommand(), {QStringLiteral("{URL}")}, url));
    }

    // An entry without an id or an address counts as not found, and the request is then read as an
    // address. A found entry brings its own program, so custom has no effect on it.
    const LaunchCommand command = settings->findLaunchCommand(request);
    if (!command.id.isEmpty() && !command.url.isEmpty()) {
        const QString url = replacePort(command.url, portText);
        return checkedPlan(url, launchProgramArguments(command.command,
                                                       {QStringLiteral("{URL}"), QStringLiteral("%7BURL%7D")},
                                                       url));
    }

    logs::log(QStringLiteral("Launch command \"") + request + QStringLiteral("\" not found, using it as url"),
              MessageLogger::Debug);
    QString url = replacePort(request, portText);
    if (!url.startsWith(QLatin1String("http"), Qt::CaseInsensitive)) {
        url.prepend(QStringLiteral("https://"));
    }
    QStringList program;
    // Otherwise the program stays empty, which means the default browser.
    if (custom) {
        program = launchProgramArguments(settings->loginLaunchCommand(), {QStringLiteral("{URL}")}, url);
    }
    return checkedPlan(url, program);
}

void runLaunchCommand(std::uint16_t port, const QString& request, bool custom) {
    const LaunchPlan plan = resolveLaunchRequest(port, request, custom);
    if (plan.refused) {
        return;
    }
    if (!plan.program.isEmpty()) {
        qWarning() << "Executing custom command:" << plan.program;
        QStringList arguments = plan.program;
        // takeFirst needs a non-empty list, which the test above ensures; what remains are the
        // arguments alone.
        const QString program = arguments.takeFirst();
        if (!QProcess::startDetached(program, arguments)) {
            logs::log(QStringLiteral("The launch program could not be started: ") + program,
                      MessageLogger::Warning);
        }
        return;
    }
    openUrlInBrowser(plan.url);
}

void openUrlInBrowser(const QString& url) {
    qWarning() << "Opening default browser with url:" << url;
    // The check is repeated because this function can also be called without a plan from
    // checkedPlan.
    const auto parsed = hasRefusedUrlCharacters(url) ? std::nullopt : launchableUrl(url);
    if (!parsed) {
        logs::log(QStringLiteral("Not opened in the browser: not an http or https address"),
                  MessageLogger::Warning);
        return;
    }
    QDesktopServices::openUrl(*parsed);
}
