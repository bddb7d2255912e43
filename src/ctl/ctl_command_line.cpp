/*
 * Turns the arguments after the program name into an Invocation, or into a single-line error text.
 * Help and version requests return only a text. A known subcommand gets its own
 * QCommandLineParser, set up by addOptions and owned by the Invocation. The parsed positional
 * arguments are then checked against the command's CommandForm limits, repeated options are
 * refused, and checkArguments does the checks specific to each command. Every error passes through
 * failure, so it reaches the user as one line.
 */
#include "ctl/ctl_command_line.h"

#include "common/text.h"

namespace th::ctl {

namespace {

// Prepended as the first element before parsing, because QCommandLineParser treats the first
// element as the program name and ignores it.
const QString kProgram = QString::fromLatin1(kProgramName);

// Returned as inv.text when there are no arguments or the first one is --help, -h or help.
const QString kOverview =
    QStringLiteral("Usage: twinharborctl COMMAND [OPTIONS] [ARGUMENTS]\n"
                   "\n"
                   "Reads and maintains Duplex Guard RAID enclosures without a display.\n"
                   "ENCLOSURE is H:T (host adapter and target, as the event log writes them,\n"
                   "e.g. 0:4); it may be left out of status when there is one enclosure.\n"
                   "\n"
                   "Commands:\n"
                   "  status [ENCLOSURE] [--json]          health of every enclosure; exit 0 OK,\n"
                   "                                       1 warning, 2 critical, 3 unknown\n"
                   "  events [--log FILE] [--since TIME] [--enclosure H:T] [--json]\n"
                   "                                       the event log\n"
                   "  test-mail [--to ADDRESS]             send a test alert\n"
                   "  rebuild ENCLOSURE                    rebuild HDD2 from HDD1\n"
                   "  compare start|stop ENCLOSURE         compare the mirrored disks\n"
                   "  scan start|stop ENCLOSURE [--disk 1|2] [--continue-on-bad-sectors]\n"
                   "                                       surface scan of a disk\n"
                   "  mode ENCLOSURE normal|mirror         change the RAID mode\n"
                   "  size ENCLOSURE MB|max [--shrink]     change the mirror size\n"
                   "  config get ENCLOSURE [--json]        show the enclosure's settings\n"
                   "  config set ENCLOSURE KEY=VALUE...    change them\n"
                   "  firmware ENCLOSURE FILE              update the controller's firmware\n"
                   "\n"
                   "Every command takes --bus BUS (\"sg\" or \"sim:SOCKET\"; default\n"
                   "$TWINHARBOR_BUS, else sg) and --settings FILE (default $TWINHARBOR_SETTINGS,\n"
                   "else the system settings). Maintenance commands and test-mail take\n"
                   "--log-dir DIR, where TwinHarbor.Log and svlist.txt are kept (default\n"
                   "$STATE_DIRECTORY, else /var/lib/twinharbor when it holds a log, else the\n"
                   "current directory). Destructive commands (rebuild, mode, size, config set,\n"
                   "firmware) ask on a terminal and need --yes otherwise; maintenance commands\n"
                   "refuse while the desktop program runs unless --force is given.\n"
                   "\n"
                   "twinharborctl COMMAND --help describes one command.\n");

/// The syntax and limits of a subcommand's positional arguments.
struct CommandForm {
    const char* name;
    const char* syntax;
    const char* description;
    // Checked against the positional arguments after the subcommand name; options are not counted.
    qsizetype minArgs;
    // A negative value means no upper limit; only config uses it, because config set takes any
    // number of KEY=VALUE pairs.
    qsizetype maxArgs;
};

// Status takes zero or one positional argument (the optional enclosure). Its address is not
// checked in checkArguments, which returns before reaching the address check.
const CommandForm kStatusForm = {"status", "[ENCLOSURE] [--json]",
                                 "Reads every enclosure once and prints its state. Exit status:\n"
                                 "0 OK, 1 warning, 2 critical, 3 unknown (docs/json.md).",
                                 0, 1};
// Events takes no positional arguments; it narrows its output only through --since and
// --enclosure.
const CommandForm kEventsForm = {"events", "[--log FILE] [--since TIME] [--enclosure H:T] [--json]",
                                 "Prints the entries of the event log.", 0, 0};
const CommandForm kTestMailForm = {"test-mail", "[--to ADDRESS]",
                                   "Sends a test alert with the configured mail settings.", 0, 0};
// Every form here counts the action word (start, stop, get, set) or the value (normal, mirror, MB)
// as a positional argument. That is why compare, scan, mode and size need exactly two. Config
// needs at least two: "config get 0:4" or "config set 0:4 k=v".
const CommandForm kMaintenanceForms[] = {
    {"rebuild", "ENCLOSURE", "Starts rebuilding HDD2 from HDD1 (all data on HDD2 is overwritten).",
     1, 1},
    {"compare", "start|stop ENCLOSURE", "Starts or stops the compare of the two disks.", 2, 2},
    {"scan", "start|stop ENCLOSURE [--disk 1|2] [--continue-on-bad-sectors]",
     "Starts or stops a surface scan. With --continue-on-bad-sectors the command\n"
     "stays and continues the scan past every bad sector until it ends.",
     2, 2},
    {"mode", "ENCLOSURE normal|mirror", "Changes the RAID mode (HDD1 stays the primary disk).", 2,
     2},
    {"size", "ENCLOSURE MB|max [--shrink]",
     "Changes the mirror size; a smaller size needs --shrink.", 2, 2},
    {"config", "get ENCLOSURE [--json] | set ENCLOSURE KEY=VALUE...",
     "Shows or changes the enclosure's settings. Keys: fan_detection,\n"
     "fan_auto_control, write_protect, warning_alarm (on|off), and in mirror\n"
     "mode raid_alarm, read_balance, auto_compare (on|off) and rebuilding_rate\n"
     "(slow|normal|fast).",
     2, -1},
    {"firmware", "ENCLOSURE FILE",
     "Updates the controller's firmware from an image file; the machine is\n"
     "never rebooted by this command.",
     2, 2},
};

QString helpFor(const CommandForm& form, const QCommandLineParser& parser)
{
    // The usage line and description come from the form; the option list comes from the parser
    // that addOptions filled for this command.
    QString text = QStringLiteral("Usage: twinharborctl %1 %2\n\n%3\n")
                       .arg(QString::fromLatin1(form.name), QString::fromLatin1(form.syntax),
                            QString::fromLatin1(form.description));
    // QCommandLineParser's own option list, without its "Usage:" line.
    const QString options = parser.helpText();
    // If the parser's help has no "Options:" heading, only the usage and description are returned.
    const qsizetype at = options.indexOf(QStringLiteral("Options:"));
    if (at >= 0)
        text += u'\n' + options.mid(at);
    return text;
}

// Status, events and test-mail pass false. Events and test-mail then add their own --log-dir with
// a more specific description.
void addCommon(QCommandLineParser& parser, bool maintenance)
{
    parser.addHelpOption();
    parser.addOption({QStringLiteral("bus"),
                      QStringLiteral("the SCSI bus: \"sg\" (default) or \"sim:SOCKET\""),
                      QStringLiteral("BUS")});
    parser.addOption({QStringLiteral("settings"), QStringLiteral("the settings INI file"),
                      QStringLiteral("FILE")});
    if (maintenance) {
        parser.addOption({QStringLiteral("log-dir"),
                          QStringLiteral("where TwinHarbor.Log and svlist.txt are kept"),
                          QStringLiteral("DIR")});
        parser.addOption(
            {QStringLiteral("yes"),
             QStringLiteral("answer yes to the questions (needed without a terminal)")});
        parser.addOption(
            {QStringLiteral("force"), QStringLiteral("go on while the desktop program runs")});
    }
}

/// The options of each subcommand beyond the common ones.
void addOptions(const QString& command, QCommandLineParser& parser)
{
    // Only names that matched a CommandForm get here, so the final else covers exactly the seven
    // maintenance commands.
    if (command == QLatin1String("status")) {
        addCommon(parser, false);
        parser.addOption({QStringLiteral("json"), QStringLiteral("one JSON document")});
    } else if (command == QLatin1String("events")) {
        addCommon(parser, false);
        parser.addOption({QStringLiteral("log"),
                          QStringLiteral("the log file (default: TwinHarbor.Log in the "
                                         "service's log directory, else here)"),
                          QStringLiteral("FILE")});
        parser.addOption({QStringLiteral("log-dir"),
                          QStringLiteral("the directory of TwinHarbor.Log"),
                          QStringLiteral("DIR")});
        parser.addOption({QStringLiteral("since"),
                          QStringLiteral("entries at or after 'YYYY/MM/DD HH:MM:SS'"),
                          QStringLiteral("TIME")});
        parser.addOption({QStringLiteral("enclosure"), QStringLiteral("entries of one enclosure"),
                          QStringLiteral("H:T")});
        parser.addOption({QStringLiteral("json"), QStringLiteral("one JSON object a line")});
    } else if (command == QLatin1String("test-mail")) {
        addCommon(parser, false);
        parser.addOption({QStringLiteral("to"),
                          QStringLiteral("send to this address instead of the supervisors"),
                          QStringLiteral("ADDRESS")});
        parser.addOption({QStringLiteral("log-dir"), QStringLiteral("the directory of svlist.txt"),
                          QStringLiteral("DIR")});
    } else {
        addCommon(parser, true);
        if (command == QLatin1String("scan")) {
            parser.addOption({QStringLiteral("disk"), QStringLiteral("the disk to scan"),
                              QStringLiteral("1|2")});
            parser.addOption({QStringLiteral("continue-on-bad-sectors"),
                              QStringLiteral("continue the scan past bad sectors")});
        }
        if (command == QLatin1String("size"))
            parser.addOption(
                {QStringLiteral("shrink"), QStringLiteral("allow a smaller mirror size")});
        if (command == QLatin1String("config"))
            parser.addOption({QStringLiteral("json"), QStringLiteral("get: as JSON")});
    }
}

/// The checks of a command's arguments that need no enclosure; an error
/// text, or empty.
QString checkArguments(Invocation& inv)
{
    const QString& command = inv.command;
    // Works on a copy, so inv.positional keeps the full list while inv.arguments loses its leading
    // action word below.
    inv.arguments = inv.positional;
    if (command == QLatin1String("events")) {
        if (inv.isSet(QStringLiteral("since"))) {
            // An unparsable time leaves since empty, and the raw option value is quoted in the
            // error.
            inv.filter.since = parseSince(inv.value(QStringLiteral("since")));
            if (!inv.filter.since)
                return QStringLiteral("--since needs 'YYYY/MM/DD HH:MM:SS', not %1")
                    .arg(inv.value(QStringLiteral("since")));
        }
        if (inv.isSet(QStringLiteral("enclosure"))) {
            inv.filter.enclosure = parseAddress(inv.value(QStringLiteral("enclosure")));
            if (!inv.filter.enclosure)
                return QStringLiteral("--enclosure needs H:T, not %1")
                    .arg(inv.value(QStringLiteral("enclosure")));
        }
        return {};
    }
    if (command == QLatin1String("status") || command == QLatin1String("test-mail"))
        return {};

    if (command == QLatin1String("compare") || command == QLatin1String("scan")) {
        // Cannot run on an empty list: the form gives compare and scan minArgs 2, and
        // parseCommandLine checks that first. After this, one argument (the enclosure) is left.
        inv.action = inv.arguments.takeFirst();
        if (inv.action != QLatin1String("start") && inv.action != QLatin1String("stop"))
            return QStringLiteral("%1: start or stop, not %2").arg(command, inv.action);
    } else if (command == QLatin1String("config")) {
        inv.action = inv.arguments.takeFirst();
        if (inv.action == QLatin1String("get")) {
            // Counted after "get" was removed: "config get 0:4" leaves ["0:4"], size 1. Set needs
            // the enclosure plus at least one pair.
            if (inv.arguments.size() != 1)
                return QStringLiteral("config get: one ENCLOSURE");
        } else if (inv.action == QLatin1String("set")) {
            if (inv.arguments.size() < 2)
                return QStringLiteral("config set: ENCLOSURE and at least one KEY=VALUE");
        } else {
            return QStringLiteral("config: get or set, not %1").arg(inv.action);
        }
    }
    if (command == QLatin1String("scan") && inv.isSet(QStringLiteral("disk"))) {
        const QString disk = inv.value(QStringLiteral("disk"));
        if (disk != QLatin1String("1") && disk != QLatin1String("2"))
            return QStringLiteral("--disk is 1 or 2, not %1").arg(disk);
    }
    // The mode form guarantees two arguments: [0] the enclosure, [1] the mode word. For example,
    // "mode 0:4 mirror" passes and "mode 0:4 raid" is refused.
    if (command == QLatin1String("mode") && inv.arguments[1] != QLatin1String("normal")
        && inv.arguments[1] != QLatin1String("mirror"))
        return QStringLiteral("mode: normal or mirror, not %1").arg(inv.arguments[1]);
    // For every maintenance command the enclosure is now the first remaining argument: "rebuild
    // 0:4" gives [0:4], and "compare start 0:4" gives [0:4] once the action is taken. The scan
    // --disk and mode checks run before this one, so their errors take precedence.
    if (!parseAddress(inv.arguments.first()))
        return QStringLiteral("not an enclosure address: %1 (H:T, e.g. 0:4)")
            .arg(inv.arguments.first());
    return {};
}

Result<Invocation> failure(const QString& text)
{
    // Collapses texts such as the parser's error into one line, keeping a usage error to a single
    // line on stderr.
    return Result<Invocation>::failure(singleLine(text));
}

} // namespace

std::optional<std::pair<int, int>> parseAddress(const QString& text)
{
    // Exactly one colon is allowed. "1:2:3" gives three parts, and "04" or an empty string gives
    // one, so both are refused.
    const QStringList parts = text.split(u':');
    if (parts.size() != 2)
        return std::nullopt;
    bool okBus = false, okTarget = false;
    const int bus = parts[0].toInt(&okBus);
    const int target = parts[1].toInt(&okTarget);
    // The host adapter must be 0–255 and the target 0–15. For example, "0:4" yields {0, 4}, while
    // "0:16" and "-1:4" are refused.
    if (!okBus || !okTarget || bus < 0 || bus > 255 || target < 0 || target > 15)
        return std::nullopt;
    return std::pair{bus, target};
}

Result<Invocation> parseCommandLine(const QStringList& arguments)
{
    Invocation inv;
    // Only the first argument is tested, so "status --help" skips this step and gets the command's
    // own help from its parser.
    if (arguments.isEmpty() || arguments.first() == QLatin1String("--help")
        || arguments.first() == QLatin1String("-h") || arguments.first() == QLatin1String("help")) {
        inv.text = kOverview;
        return inv;
    }
    if (arguments.first() == QLatin1String("--version")) {
        inv.text = QStringLiteral("twinharborctl (Twin Harbor Utility version 1.00)\n");
        return inv;
    }
    inv.command = arguments.first();
    const CommandForm* form = nullptr;
    // Command names are distinct across all forms, so at most one assignment takes place.
    for (const CommandForm* f : {&kStatusForm, &kEventsForm, &kTestMailForm})
        if (inv.command == QLatin1String(f->name))
            form = f;
    for (const CommandForm& f : kMaintenanceForms)
        if (inv.command == QLatin1String(f.name))
            form = &f;
    if (!form)
        return failure(QStringLiteral("unknown command %1 (twinharborctl --help lists them)")
                           .arg(inv.command));

    inv.parser = std::make_unique<QCommandLineParser>();
    QCommandLineParser& parser = *inv.parser;
    // With these modes, -json is read like --json, and options may follow positional arguments, as
    // in "rebuild 0:4 --yes".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    addOptions(inv.command, parser);
    QStringList all = arguments.mid(1);
    all.prepend(kProgram); // QCommandLineParser skips the program name
    // Fails on options this command's parser did not define or on a missing option value. Qt's
    // error text is passed on.
    if (!parser.parse(all))
        return failure(parser.errorText());
    // This is checked before the argument counts, so "rebuild --help" shows help even without an
    // ENCLOSURE.
    if (parser.isSet(QStringLiteral("help"))) {
        inv.text = helpFor(*form, parser);
        return inv;
    }
    inv.positional = parser.positionalArguments();
    const QString syntax = QString::fromLatin1(form->syntax);
    // For example, "compare start" has one positional argument against minArgs 2, giving "compare:
    // missing arguments (compare start|stop ENCLOSURE)".
    if (inv.positional.size() < form->minArgs)
        return failure(QStringLiteral("%1: missing arguments (%1 %2)").arg(inv.command, syntax));
    // The first extra argument is named. For example, "rebuild 0:4 x" has maxArgs 1, so at(1) is
    // "x".
    if (form->maxArgs >= 0 && inv.positional.size() > form->maxArgs)
        return failure(QStringLiteral("%1: unexpected argument %2")
                           .arg(inv.command, inv.positional.at(form->maxArgs)));
    for (const QString& name : {QStringLiteral("bus"), QStringLiteral("settings"),
                                QStringLiteral("log-dir"), QStringLiteral("log")}) {
        // optionNames lists only options found on the command line. So values() is asked only for
        // options this command's parser defines and the user gave, and --log, which only events
        // defines, is skipped elsewhere.
        if (parser.optionNames().contains(name) && parser.values(name).size() > 1)
            return failure(QStringLiteral("option --%1 given twice").arg(name));
    }
    // This runs last because checkArguments' takeFirst and indexed accesses depend on the counts
    // checked above, and it reads options through the parser already stored in inv.
    if (const QString error = checkArguments(inv); !error.isEmpty())
        return failure(error);
    return inv;
}

} // namespace th::ctl
