#pragma once
// Launch requests: open a page that needs the port of the local command server, in the default
// browser or with a configured program. A request names the login page ("default"), a custom
// launch command by its id, or a URL (possibly behind the scheme prefix "lumosmartcard:").
//
// The URL that is finally opened is parsed with QUrl and must be an http or https address with a
// host; text with quotes, blanks or control characters is refused. A program is started with an
// argument list: its command template is split into arguments first and the URL then put into
// them, so the URL is always one argument and never passes through a shell.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>

// What a launch request comes to.
struct LaunchPlan {
    bool refused = false; // nothing is opened or started
    QString url;          // the URL to open or to hand to the program
    QStringList program;  // the program and its arguments; empty: the default browser
};

// Quotes, blanks or control characters (format characters included).
bool hasRefusedUrlCharacters(const QString& text);
// The text as an http or https URL with a host (QUrl, tolerant mode); nothing otherwise.
std::optional<QUrl> launchableUrl(const QString& text);
// Whether the text starts with the launch or post URL scheme ("lumosmartcard:" or
// "lumosmartcardpost:", any case).
bool isSchemeArgument(const QString& text);

// Splits the command template into arguments and replaces the placeholders, in order, by the
// URL in each argument. Empty when the template is empty or holds no program.
QStringList launchProgramArguments(const QString& commandTemplate, const QStringList& placeholders,
                                   const QString& url);

// What runLaunchCommand does with the port, the request and the custom flag.
LaunchPlan resolveLaunchRequest(std::uint16_t port, const QString& request, bool custom);
// Carries out a launch request with the given port.
void runLaunchCommand(std::uint16_t port, const QString& request, bool custom);
// Opens the URL in the default browser; refused URLs are only logged.
void openUrlInBrowser(const QString& url);
