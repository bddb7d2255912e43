/*
 * Turns the argument list into a CommandLine by reading options left to right. The first unknown
 * option, stray argument, missing value or repeated --bus or --settings stops the parse with
 * Action::Error and that one message. --help and --version only set flags, read at the end, where
 * help wins over version and either wins over Run. usageText and effectiveSettingsFile stand apart
 * from the parse.
 */
#include "app/command_line.h"

namespace th {

namespace {

/// Takes the value of --name or --name=value; false with an error when the
/// value is missing or the option is given twice.
bool takeValue(const QStringList& args, qsizetype& i, const QString& name, QString& value,
               bool& seen, QString& error)
{
    const QString& arg = args[i];
    const QString prefix = name + QLatin1Char('=');
    QString result;
    // The separate form takes the next argument whatever it is, so "--bus --help" gives bus the
    // value "--help". Advancing i makes the caller's loop skip it.
    if (arg == name) {
        if (i + 1 >= args.size()) {
            error = QStringLiteral("option %1 needs a value").arg(name);
            return false;
        }
        result = args[++i];
    } else {
        // isOption has already checked that arg starts with "name=", so "--bus=sim:/tmp/s" yields
        // "sim:/tmp/s" and "--bus=" yields an empty value.
        result = arg.mid(prefix.size());
    }
    if (result.isEmpty()) {
        error = QStringLiteral("option %1 needs a value").arg(name);
        return false;
    }
    // The value is checked first, so a missing value is reported before a repeat. A refused repeat
    // leaves the first value in place.
    if (seen) {
        error = QStringLiteral("option %1 given twice").arg(name);
        return false;
    }
    seen = true;
    value = result;
    return true;
}

bool isOption(const QString& arg, const QString& name)
{
    // Needing an exact match or a following "=" keeps "--busy" from being read as --bus, so it
    // falls through to "unknown option".
    return arg == name || arg.startsWith(name + QLatin1Char('='));
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments)
{
    CommandLine result;
    bool help = false, version = false, busSeen = false, settingsSeen = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        bool ok = true;
        if (arg == QLatin1String("--help"))
            help = true;
        else if (arg == QLatin1String("--version"))
            version = true;
        else if (isOption(arg, QStringLiteral("--bus")))
            ok =
                takeValue(arguments, i, QStringLiteral("--bus"), result.bus, busSeen, result.error);
        else if (isOption(arg, QStringLiteral("--settings")))
            ok = takeValue(arguments, i, QStringLiteral("--settings"), result.settingsFile,
                           settingsSeen, result.error);
        else if (arg.startsWith(QLatin1Char('-'))) {
            result.error = QStringLiteral("unknown option %1").arg(arg);
            ok = false;
        } else {
            result.error = QStringLiteral("unexpected argument %1").arg(arg);
            ok = false;
        }
        if (!ok) {
            result.action = CommandLine::Action::Error;
            return result;
        }
    }
    if (help)
        result.action = CommandLine::Action::Help;
    else if (version)
        result.action = CommandLine::Action::Version;
    return result;
}

QString usageText()
{
    return QStringLiteral(
        "Usage: twinharbor [--bus sg|sim:SOCKET] [--settings FILE]\n"
        "\n"
        "Watches and maintains Duplex Guard RAID enclosures.\n"
        "\n"
        "  --bus BUS        the SCSI bus: \"sg\" (Linux SCSI generic, the default) or\n"
        "                   \"sim:SOCKET\" (the enclosure simulator on a Unix socket);\n"
        "                   default: $TWINHARBOR_BUS\n"
        "  --settings FILE  keep the preferences in this INI file instead of the\n"
        "                   system settings; default: $TWINHARBOR_SETTINGS\n"
        "  --help           show this text\n"
        "  --version        show the version\n");
}

QString effectiveSettingsFile(const QString& commandLineValue)
{
    // The parse never stores an empty --settings value, since takeValue refuses it, so empty here
    // means the option was absent.
    if (!commandLineValue.isEmpty())
        return commandLineValue;
    return qEnvironmentVariable(kSettingsEnvironmentVariable);
}

} // namespace th
