/*
 * Turns the service's argument list and environment into a ServiceOptions record, or into a
 * one-line error for stderr. parseServiceOptions runs the arguments through a QCommandLineParser
 * set up by addOptions and returns early for --help and --version. It then reads each
 * single-valued option through singleValue, falling back to the environment for the bus, settings
 * file and log directory. The metrics address is checked with parseListenAddress but kept as text,
 * so an empty value can still mean "no endpoint". Every error passes through failure, which makes
 * it one line.
 */
#include "service/service_options.h"

#include "app/command_line.h"
#include "common/text.h"

#include <QCommandLineParser>
#include <QDir>

namespace th::service {

namespace {

// The option names, shared by addOptions and the lookups in parseServiceOptions so the two cannot
// drift apart.
const QString kBus = QStringLiteral("bus");
const QString kSettings = QStringLiteral("settings");
const QString kLogDir = QStringLiteral("log-dir");
const QString kExec = QStringLiteral("exec");
const QString kMetricsListen = QStringLiteral("metrics-listen");
const QString kMetricsTextfile = QStringLiteral("metrics-textfile");
const QString kHelp = QStringLiteral("help");
const QString kVersion = QStringLiteral("version");

void addOptions(QCommandLineParser& parser)
{
    // In this mode a single dash also introduces a long option, so "-bus sg" is read as "--bus
    // sg".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(
        {kBus, QStringLiteral("the SCSI bus: \"sg\" or \"sim:SOCKET\""), QStringLiteral("BUS")});
    parser.addOption(
        {kSettings, QStringLiteral("the preferences INI file"), QStringLiteral("FILE")});
    parser.addOption(
        {kLogDir, QStringLiteral("where the event log files live"), QStringLiteral("DIR")});
    parser.addOption(
        {kExec, QStringLiteral("program run once per event"), QStringLiteral("PROGRAM")});
    parser.addOption({kMetricsListen, QStringLiteral("serve Prometheus metrics here"),
                      QStringLiteral("ADDRESS:PORT")});
    parser.addOption({kMetricsTextfile, QStringLiteral("write the metrics to this file"),
                      QStringLiteral("PATH")});
    parser.addOption({kHelp, QStringLiteral("show this text")});
    parser.addOption({kVersion, QStringLiteral("show the version")});
}

/// The option's one value; an empty or repeated value is an error.
Result<QString> singleValue(const QCommandLineParser& parser, const QString& name)
{
    // An option that takes a value gives one entry per occurrence, so "--bus a --bus b" gives two
    // values and "--bus=" gives one empty value.
    const QStringList values = parser.values(name);
    if (values.isEmpty())
        return QString();
    if (values.size() > 1)
        return Result<QString>::failure(QStringLiteral("option --%1 given twice").arg(name));
    if (values.constFirst().isEmpty())
        return Result<QString>::failure(QStringLiteral("option --%1 needs a value").arg(name));
    return values.constFirst();
}

/// A failure of the command line: one line for stderr, whatever the
/// arguments quoted in it hold.
Result<ServiceOptions> failure(const QString& text)
{
    return Result<ServiceOptions>::failure(singleLine(text));
}

} // namespace

// qEnvironmentVariable gives an empty string for an unset variable, which callers read as "no
// default".
QString processEnvironment(const char* name)
{
    return qEnvironmentVariable(name);
}

Result<ServiceOptions> parseServiceOptions(const QStringList& arguments,
                                           const EnvironmentLookup& environment)
{
    QCommandLineParser parser;
    addOptions(parser);
    // QCommandLineParser::parse takes the first entry as the program name, so a name is put in
    // front of the arguments; its error text is lowercased.
    if (!parser.parse(QStringList{QStringLiteral("twinharbord")} + arguments))
        return failure(parser.errorText().toLower());
    if (!parser.positionalArguments().isEmpty())
        return failure(QStringLiteral("unexpected argument %1")
                           .arg(parser.positionalArguments().constFirst()));

    ServiceOptions options;
    // --help wins over --version, and both return before any option value or the environment is
    // looked at, so "--help --bus bad" still prints help, while an unknown option fails above
    // first.
    if (parser.isSet(kHelp)) {
        options.action = ServiceOptions::Action::Help;
        return options;
    }
    if (parser.isSet(kVersion)) {
        options.action = ServiceOptions::Action::Version;
        return options;
    }

    const auto bus = singleValue(parser, kBus);
    const auto settings = singleValue(parser, kSettings);
    const auto logDir = singleValue(parser, kLogDir);
    const auto exec = singleValue(parser, kExec);
    // All four are read before any is checked; the first failure in the order bus, settings, log
    // dir, exec is the one reported.
    for (const auto* value : {&bus, &settings, &logDir, &exec})
        if (!value->ok())
            return failure(value->error());

    // The option wins over the environment variable; whichever is used must then pass
    // parseBusOption.
    options.busText = bus->isEmpty() ? environment(kBusEnvironmentVariable) : *bus;
    QString busError;
    const auto choice = parseBusOption(options.busText, &busError);
    if (!choice)
        return failure(busError);
    options.bus = *choice;

    options.settingsFile =
        settings->isEmpty() ? environment(kSettingsEnvironmentVariable) : *settings;

    // Precedence is --log-dir, then the first entry of $STATE_DIRECTORY, then
    // kDefaultLogDirectory; e.g. "/var/lib/a:/var/lib/b" gives "/var/lib/a".
    QString directory = *logDir;
    if (directory.isEmpty()) {
        // systemd may hand several state directories, separated by colons;
        // the first is ours.
        directory = environment(kStateDirectoryVariable).section(QLatin1Char(':'), 0, 0);
    }
    if (directory.isEmpty())
        directory = QString::fromLatin1(kDefaultLogDirectory);
    // A relative directory is resolved once here against the current working directory, and
    // cleanPath drops "." parts and a trailing slash, so later code sees one absolute form.
    options.logDirectory = QDir::cleanPath(QDir(directory).absolutePath());

    options.exec = *exec;

    // Read directly rather than through singleValue, because singleValue rejects the empty value
    // that turns the endpoint off.
    const QStringList listen = parser.values(kMetricsListen);
    if (listen.size() > 1)
        return failure(QStringLiteral("option --metrics-listen given twice"));
    if (!listen.isEmpty()) {
        // An empty value turns the endpoint off.
        if (!listen.constFirst().isEmpty()) {
            // Checked only for its form; the options keep the text and the parsed address is
            // dropped.
            const auto address = parseListenAddress(listen.constFirst());
            if (!address)
                return failure(address.error());
        }
        // Given but empty stores an empty string, which differs from the unset optional that falls
        // back to the settings.
        options.metricsListen = listen.constFirst();
    }
    const auto textfile = singleValue(parser, kMetricsTextfile);
    if (!textfile)
        return failure(textfile.error());
    options.metricsTextfile = *textfile;
    return options;
}

Result<ListenAddress> parseListenAddress(const QString& text)
{
    // The last colon splits host from port, so IPv6 works in brackets: "[::1]:9587" splits at
    // index 5 into "[::1]" and "9587", and the brackets are then stripped to "::1".
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    // No colon, a port that is not a decimal unsigned number (an empty one, as in "host:"), or one
    // above 65535 is rejected, so the cast below cannot truncate.
    const uint port = colon >= 0 ? text.mid(colon + 1).toUInt(&ok) : 0;
    if (colon < 0 || !ok || port > 65535)
        return Result<ListenAddress>::failure(
            QStringLiteral("metrics address \"%1\" is not ADDRESS:PORT").arg(text));
    ListenAddress address;
    address.host = text.left(colon);
    if (address.host.startsWith(QLatin1Char('[')) && address.host.endsWith(QLatin1Char(']')))
        address.host = address.host.mid(1, address.host.size() - 2);
    address.port = static_cast<quint16>(port);
    return address;
}

QString serviceUsageText()
{
    // Written out by hand rather than taken from the parser's help, so an option added in
    // addOptions needs its own lines here.
    return QStringLiteral(
        "Usage: twinharbord [--bus sg|sim:SOCKET] [--settings FILE] [--log-dir DIR]\n"
        "                   [--exec PROGRAM] [--metrics-listen ADDRESS:PORT]\n"
        "                   [--metrics-textfile PATH]\n"
        "\n"
        "Watches Duplex Guard RAID enclosures without a display: polls them, logs\n"
        "and mails their events, and reports to the system journal.\n"
        "\n"
        "  --bus BUS          the SCSI bus: \"sg\" (Linux SCSI generic, the default) or\n"
        "                     \"sim:SOCKET\" (the enclosure simulator); default:\n"
        "                     $TWINHARBOR_BUS\n"
        "  --settings FILE    the preferences INI file instead of the system\n"
        "                     settings; default: $TWINHARBOR_SETTINGS\n"
        "  --log-dir DIR      where TwinHarbor.Log, EventLog.bak and svlist.txt live;\n"
        "                     default: $STATE_DIRECTORY, else /var/lib/twinharbor\n"
        "  --exec PROGRAM     run PROGRAM once per event, with the event in its\n"
        "                     environment (TWINHARBOR_EVENT, TWINHARBOR_SEVERITY,\n"
        "                     TWINHARBOR_TEXT, TWINHARBOR_BUS, TWINHARBOR_TARGET,\n"
        "                     TWINHARBOR_ENCLOSURE); default: the settings value\n"
        "                     EventCommand\n"
        "  --metrics-listen ADDRESS:PORT\n"
        "                     serve Prometheus metrics at http://ADDRESS:PORT/metrics;\n"
        "                     default: the settings value MetricsListen, else\n"
        "                     127.0.0.1:9587; empty: none\n"
        "  --metrics-textfile PATH\n"
        "                     write the metrics to PATH after every poll (for\n"
        "                     node_exporter's textfile collector)\n"
        "  --help             show this text\n"
        "  --version          show the version\n");
}

} // namespace th::service
