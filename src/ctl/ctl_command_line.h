#pragma once

#include "common/result.h"
#include "ctl/ctl_events.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

// The command line of twinharborctl: which command, its options and its
// arguments, checked as far as that needs no enclosure and no file.
namespace th::ctl {

inline constexpr char kProgramName[] = "twinharborctl";

/// One parsed command line.
struct Invocation {
    /// The subcommand ("status", "events", "rebuild", ...); empty when the
    /// line only asks for a text.
    QString command;
    /// --help, --version or the overview: printed as is, exit 0.
    QString text;
    /// The options as given (QCommandLineParser cannot move: on the heap).
    std::unique_ptr<QCommandLineParser> parser;
    /// The positional arguments as given.
    QStringList positional;
    /// compare and scan: "start" or "stop"; config: "get" or "set".
    QString action;
    /// The positional arguments after the action; for maintenance commands
    /// the first is a well-formed enclosure address.
    QStringList arguments;
    /// events: --since and --enclosure.
    EventFilter filter;

    [[nodiscard]] bool isSet(const QString& name) const { return parser && parser->isSet(name); }
    [[nodiscard]] QString value(const QString& name) const
    {
        return parser ? parser->value(name) : QString();
    }
};

/// Parses the arguments after the program name. A failure's text is one
/// line (control characters of the arguments become blanks), without the
/// program name; the caller prints it and exits with the usage status.
[[nodiscard]] Result<Invocation> parseCommandLine(const QStringList& arguments);

/// "H:T" with H 0..255 and T 0..15.
[[nodiscard]] std::optional<std::pair<int, int>> parseAddress(const QString& text);

} // namespace th::ctl
