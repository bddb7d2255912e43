/*
 * Implements the command-line tool. runCtl hands the arguments to Runner::run, which dispatches to
 * status, events, test-mail or a maintenance command; a Usage thrown anywhere on the way becomes
 * one line on stderr and the usage exit code. Commands that talk to enclosures build a Session,
 * which parses the bus option, opens the transport and reads every enclosure once before a target
 * is picked by its H:T address. Maintenance commands check the enclosure's state, confirm through
 * the Console, send the request through EnclosureCommands and print the result; some also write it
 * to the event log. All input and output go through the Console callbacks, so a caller can supply
 * its own.
 */
#include "ctl/ctl_app.h"

#include "app/command_line.h"
#include "app/device_access.h"
#include "app/settings_mail_store.h"
#include "app/single_instance.h"
#include "common/clock.h"
#include "common/prompt.h"
#include "common/text.h"
#include "ctl/ctl_command_line.h"
#include "ctl/ctl_events.h"
#include "ctl/ctl_status.h"
#include "device/bus_selection.h"
#include "device/status_pages.h"
#include "eventlog/event_log.h"
#include "eventlog/log_format.h"
#include "maintenance/config_record.h"
#include "maintenance/maintenance_operations.h"
#include "maintenance/maintenance_rules.h"
#include "monitor/poller.h"
#include "notify/mail_notifier.h"
#include "notify/smtp_client.h"
#include "settings/settings_store.h"

#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace th::ctl {

namespace {

namespace ar = layout::array;
namespace pg = layout::progress;

const QString kProgram = QString::fromLatin1(kProgramName);
const QString kPermissionHint = QStringLiteral("run as root or as a member of group disk");
/// Where the service keeps its log when systemd gives it no state directory.
const QString kServiceLogDirectory = QStringLiteral("/var/lib/twinharbor");

/// A usage error: one line, exit 2.
struct Usage {
    // runCtl passes this through singleLine, so a message with line breaks still prints as one
    // line.
    QString message;
};

/// Collects what the libraries would show in a message box; the command
/// decides what to print.
class ConsolePrompt final : public Prompt {
public:
    // Every question is answered No, so a library that asks never goes ahead on its own. The texts
    // are kept in messages for the command to use.
    PromptAnswer ask(const QString& text, const QString&, PromptIcon, PromptButtons) override
    {
        messages << text;
        return PromptAnswer::No;
    }
    QStringList messages;
};

// Order of precedence: the given directory, then the first entry of STATE_DIRECTORY (which may
// list several, separated by colons), then the service directory when a log file already exists
// there, else the current directory.
QString logDirectory(const QString& given)
{
    if (!given.isEmpty())
        return given;
    const QString state = qEnvironmentVariable("STATE_DIRECTORY");
    if (!state.isEmpty())
        return state.split(u':').constFirst();
    if (QFileInfo::exists(QDir(kServiceLogDirectory).filePath(eventlog::kLogFileName)))
        return kServiceLogDirectory;
    return QDir::currentPath();
}

/// Everything a command that talks to the enclosures needs, made once.
class Session {
public:
    // A bad bus option becomes a Usage before anything is opened. transport_ is declared before
    // commands_, so the commands object, built on the transport, is destroyed first.
    Session(const Console& console, const QString& busOption)
        : console_(console)
    {
        QString error;
        bus_ = parseBusOption(effectiveBusOption(busOption), &error);
        if (!bus_)
            throw Usage{error};
        transport_ = std::make_unique<ScsiTransport>(makeBusProviderFactory(*bus_));
        commands_ = std::make_unique<EnclosureCommands>(*transport_);
    }

    /// Discovers and reads every enclosure once; an exit code when that
    /// found nothing to work on (with the reason printed).
    std::optional<int> scan()
    {
        // Only the SG_IO bus needs device permission; the simulator skips this check. Each failure
        // below prints its reason and returns kExitUnknown for the caller to exit with.
        if (bus_->kind == BusChoice::Kind::SgIo && !hasDeviceAccess()) {
            console_.err(QStringLiteral("%1: no access to the SCSI generic devices: %2\n")
                             .arg(kProgram, kPermissionHint));
            return kExitUnknown;
        }
        result_ = scanStatus(*transport_, *commands_, table_);
        // busLoaded false means the bus itself failed. That case is reported apart from a bus that
        // answers but holds no enclosure.
        if (!result_.busLoaded) {
            console_.err(
                QStringLiteral("%1: the bus cannot be reached%2\n")
                    .arg(kProgram,
                         bus_->kind == BusChoice::Kind::Simulator
                             ? QStringLiteral(" (no simulator answers on %1)").arg(bus_->socketPath)
                             : QString()));
            return kExitUnknown;
        }
        if (result_.enclosures.empty()) {
            console_.err(QStringLiteral("%1: no Duplex Guard enclosure found\n").arg(kProgram));
            return kExitUnknown;
        }
        return std::nullopt;
    }

    /// The entry named by text (H:T), or the only enclosure when text is
    /// empty.
    DeviceEntry& entry(const QString& text)
    {
        // indexOf returns a valid index or throws Usage, so the subscript needs no further check.
        const int index = indexOf(text);
        return table_.entries[static_cast<std::size_t>(index)];
    }

    int indexOf(const QString& text)
    {
        // Without an address the command works only when exactly one enclosure exists; with two it
        // stops with "2 enclosures found: name one as H:T".
        if (text.isEmpty()) {
            if (table_.count != 1)
                throw Usage{
                    QStringLiteral("%1 enclosures found: name one as H:T").arg(table_.count)};
            return 0;
        }
        const auto address = parseAddress(text);
        if (!address)
            throw Usage{QStringLiteral("not an enclosure address: %1 (H:T, e.g. 0:4)").arg(text)};
        // Bounded by both the count and kMaxDevices, so the search stays inside entries whatever
        // count says.
        for (int i = 0; i < table_.count && i < kMaxDevices; ++i) {
            const DeviceEntry& e = table_.entries[static_cast<std::size_t>(i)];
            if (e.hostAdapter == address->first && e.targetId == address->second)
                return i;
        }
        // An address that parses but matches no entry is a usage error as well.
        throw Usage{QStringLiteral("no enclosure at %1").arg(text)};
    }

    const StatusScan& result() const { return result_; }
    EnclosureCommands& commands() { return *commands_; }
    DeviceTable& table() { return table_; }

private:
    // Held by reference, so the Console has to outlive the Session.
    const Console& console_;
    std::optional<BusChoice> bus_;
    std::unique_ptr<ScsiTransport> transport_;
    std::unique_ptr<EnclosureCommands> commands_;
    DeviceTable table_;
    // Filled by scan(); empty until scan() has run.
    StatusScan result_;
};

class Runner {
public:
    explicit Runner(const Console& console)
        : console_(console)
    {
    }

    int run(const QStringList& arguments);

private:
    // Commands.
    int status(Invocation& inv);
    int events(Invocation& inv);
    int testMail(Invocation& inv);
    int maintenance(Invocation& inv);
    int rebuild(Invocation& inv, Session& session, DeviceEntry& entry);
    int compare(Invocation& inv, Session& session, DeviceEntry& entry, bool start);
    int scanCommand(Invocation& inv, Session& session, DeviceEntry& entry, bool start);
    int mode(Invocation& inv, Session& session, DeviceEntry& entry, const QString& name);
    int size(Invocation& inv, Session& session, DeviceEntry& entry, const QString& value);
    int configGet(Invocation& inv, Session& session, DeviceEntry& entry);
    int configSet(Invocation& inv, Session& session, DeviceEntry& entry, const QStringList& pairs);
    int firmware(Invocation& inv, Session& session, DeviceEntry& entry, const QString& file);

    // Helpers.
    int refuse(const QString& text)
    {
        // Every refusal is one line on stderr plus the failed exit code, so a command can return
        // it directly.
        console_.err(text + u'\n');
        return kExitFailed;
    }
    int refuse(const maintenance::Refusal& refusal) { return refuse(refusal.text); }
    /// A question of a destructive command: --yes answers it; a terminal is
    /// asked; anything else is a no.
    bool confirm(const Invocation& inv, const QString& question);
    bool destructiveAllowed(const Invocation& inv);
    void log(const Invocation& inv, const DeviceEntry& entry, const QString& text);

    const Console& console_;
};

// Checked before any confirm(). Without --yes and without a terminal the command fails with a hint
// to give --yes, where confirm() alone would just decline.
bool Runner::destructiveAllowed(const Invocation& inv)
{
    if (inv.isSet(QStringLiteral("yes")) || console_.interactive())
        return true;
    console_.err(QStringLiteral("%1: stdin is not a terminal: give --yes to %2 without being "
                                "asked\n")
                     .arg(kProgram, inv.command));
    return false;
}

bool Runner::confirm(const Invocation& inv, const QString& question)
{
    if (inv.isSet(QStringLiteral("yes")))
        return true;
    if (!console_.interactive())
        return false;
    console_.out(question + QStringLiteral(" [y/N] "));
    // Only y or yes count, in any case and with blanks around. An empty line, or end of input
    // (readLine then gives an empty string), is a no.
    const QString answer = console_.readLine().trimmed().toLower();
    return answer == QLatin1String("y") || answer == QLatin1String("yes");
}

// Opens the event log afresh for each entry, in the directory logDirectory picks. Any message box
// the log raises goes to a ConsolePrompt that is dropped afterwards, so its texts are not printed
// here.
void Runner::log(const Invocation& inv, const DeviceEntry& entry, const QString& text)
{
    ConsolePrompt prompt;
    EventLog eventLog(logDirectory(inv.value(QStringLiteral("log-dir"))), systemClock(), prompt);
    eventLog.addLogEntry(entry.hostAdapter, entry.targetId, text);
}

int Runner::run(const QStringList& arguments)
{
    // A parse error is thrown as Usage. A non-empty inv.text is output the parser has already
    // prepared; it is printed in place of running a command and ends with success.
    Result<Invocation> parsed = parseCommandLine(arguments);
    if (!parsed)
        throw Usage{parsed.error()};
    Invocation& inv = *parsed;
    if (!inv.text.isEmpty()) {
        console_.out(inv.text);
        return kExitOk;
    }
    if (inv.command == QLatin1String("status"))
        return status(inv);
    if (inv.command == QLatin1String("events"))
        return events(inv);
    if (inv.command == QLatin1String("test-mail"))
        return testMail(inv);
    return maintenance(inv);
}

// ---- status ------------------------------------------------------------------

int Runner::status(Invocation& inv)
{
    // The Session constructor may throw Usage for a bad --bus before anything is scanned.
    Session session(console_, inv.value(QStringLiteral("bus")));
    const bool json = inv.isSet(QStringLiteral("json"));
    // On a failed scan JSON mode still prints a document, with no enclosures and the failure code,
    // so a script reading JSON gets one on this path too.
    if (const auto failed = session.scan()) {
        if (json)
            console_.out(QString::fromUtf8(
                QJsonDocument(statusJson({}, *failed)).toJson(QJsonDocument::Indented)));
        return *failed;
    }
    std::vector<EnclosureReport> reports = session.result().enclosures;
    // A positional address narrows the reports to that enclosure; indexOf throws Usage when it
    // names none. The exit code is then computed over the remaining reports only.
    if (!inv.positional.isEmpty()) {
        const int index = session.indexOf(inv.positional.first());
        const DeviceEntry& chosen = session.table().entries[static_cast<std::size_t>(index)];
        std::erase_if(reports, [&](const EnclosureReport& r) {
            return r.bus != chosen.hostAdapter || r.target != chosen.targetId;
        });
    }
    const int code = overallExitCode(reports);
    if (json)
        console_.out(QString::fromUtf8(
            QJsonDocument(statusJson(reports, code)).toJson(QJsonDocument::Indented)));
    else
        console_.out(statusTable(reports));
    return code;
}

// ---- events ------------------------------------------------------------------

int Runner::events(Invocation& inv)
{
    // --log names the file directly; otherwise the standard log file name is joined to the chosen
    // log directory.
    QString path = inv.value(QStringLiteral("log"));
    if (path.isEmpty())
        path = QDir(logDirectory(inv.value(QStringLiteral("log-dir"))))
                   .filePath(QString::fromLatin1(eventlog::kLogFileName));
    const auto entries = readEventLog(path);
    if (!entries) {
        console_.err(QStringLiteral("%1: %2\n").arg(kProgram, entries.error()));
        return kExitFailed;
    }
    const bool json = inv.isSet(QStringLiteral("json"));
    QString out;
    // Entries that fail the filter are skipped. JSON mode writes one compact object per line, and
    // text mode writes one formatted line per entry.
    for (const LogEntry& entry : *entries) {
        if (!matches(entry, inv.filter))
            continue;
        out +=
            json ? QString::fromUtf8(QJsonDocument(entryJson(entry)).toJson(QJsonDocument::Compact))
                 : entryLine(entry);
        out += u'\n';
    }
    console_.out(out);
    return kExitOk;
}

// ---- test-mail ---------------------------------------------------------------

int Runner::testMail(Invocation& inv)
{
    const std::unique_ptr<SettingsStore> store =
        SettingsStore::forProgram(effectiveSettingsFile(inv.value(QStringLiteral("settings"))));
    ConsolePrompt quiet; // a missing general value takes its default quietly here
    Settings settings;
    store->loadSettings(settings, quiet);
    SettingsMailAccountStore accounts(*store);

    const QString directory = logDirectory(inv.value(QStringLiteral("log-dir")));
    // The supervisor list file is read from the log directory, so --log-dir also decides who
    // receives the test mail.
    Result<notify::MailSetup> setup = notify::readMailSetup(
        accounts, settings, QDir(directory).filePath(QStringLiteral("svlist.txt")));
    if (!setup)
        return refuse(QStringLiteral("%1: %2").arg(kProgram, setup.error()));
    // --to: the address stands in for the supervisor list.
    if (inv.isSet(QStringLiteral("to"))) {
        const QString to = inv.value(QStringLiteral("to")).trimmed();
        // Rejecting CR and LF keeps the address from adding lines to the SMTP dialogue or to the
        // mail headers.
        if (to.isEmpty() || to.contains(u'\r') || to.contains(u'\n'))
            throw Usage{QStringLiteral("--to needs an address")};
        setup->supervisors = {to};
    }
    notify::SyncSmtpClient client(systemClock());
    // On success the server's reply text, trimmed, is printed after the recipients.
    const Result<QString> sent = notify::sendTestMail(client, *setup, notify::localAddressText());
    if (!sent)
        return refuse(QStringLiteral("%1: test mail: %2").arg(kProgram, sent.error()));
    console_.out(QStringLiteral("Test mail sent to %1: %2\n")
                     .arg(setup->supervisors.join(QStringLiteral(", ")), sent->trimmed()));
    return kExitOk;
}

// ---- maintenance ---------------------------------------------------------------

int Runner::maintenance(Invocation& inv)
{
    // The arguments were checked by parseCommandLine.
    const QStringList& args = inv.arguments;
    const QString& action = inv.action;

    // Unless --force is given, the command is refused while a desktop instance answers, so that
    // two programs do not drive the same enclosures at once.
    if (!inv.isSet(QStringLiteral("force")) && SingleInstance().runningCopyAnswers()) {
        console_.err(QStringLiteral("%1: the Twin Harbor Utility desktop program is running; "
                                    "use it, or give --force\n")
                         .arg(kProgram));
        return kExitFailed;
    }

    // args.first() is the H:T address. It is resolved only after the scan, because entry() looks
    // it up in the table the scan has just filled.
    Session session(console_, inv.value(QStringLiteral("bus")));
    const QString address = args.first();
    if (const auto failed = session.scan())
        return *failed;
    // entry refers into the session's table, so whatever the commands below change in it stays in
    // that table.
    DeviceEntry& entry = session.entry(address);

    if (inv.command == QLatin1String("rebuild"))
        return rebuild(inv, session, entry);
    if (inv.command == QLatin1String("compare"))
        return compare(inv, session, entry, action == QLatin1String("start"));
    if (inv.command == QLatin1String("scan"))
        return scanCommand(inv, session, entry, action == QLatin1String("start"));
    if (inv.command == QLatin1String("mode"))
        return mode(inv, session, entry, args[1]);
    if (inv.command == QLatin1String("size"))
        return size(inv, session, entry, args[1]);
    if (inv.command == QLatin1String("config"))
        return action == QLatin1String("get") ? configGet(inv, session, entry)
                                              : configSet(inv, session, entry, args.mid(1));
    // Any command not matched above is the firmware command, with the file as its second argument.
    return firmware(inv, session, entry, args[1]);
}

int Runner::rebuild(Invocation& inv, Session& session, DeviceEntry& entry)
{
    // Checked in this order: the setup menu state, then whether a compare or scan blocks the
    // start, then the question and the caution, both of which must be answered yes.
    if (!setupMenuOpen(entry).startRebuildEnabled)
        return refuse(QStringLiteral("%1: a rebuild is offered only for a degraded mirror with "
                                     "HDD1 working and a disk in HDD2")
                          .arg(kProgram));
    if (!maintenance::rebuildMayStart(entry))
        return refuse(QStringLiteral("%1: a compare or scan runs").arg(kProgram));
    if (!destructiveAllowed(inv) || !confirm(inv, maintenance::kRebuildQuestion)
        || !confirm(inv, maintenance::kRebuildCaution))
        return kExitFailed;
    // After requestRebuild succeeds the enclosure is taken to be in mirror mode, as the later
    // refusal text says; the rebuild itself starts only after a good status read.
    if (!maintenance::requestRebuild(session.commands(), entry))
        return refuse(QStringLiteral("%1: the enclosure did not take the rebuild").arg(kProgram));
    // What the poll does after its next good status read.
    std::array<std::uint8_t, page::kStatusBlockLong> block{};
    // The buffer fits the long block, but only the length this enclosure supports is requested:
    // the long block with the extended page, else the short one.
    const std::uint32_t length =
        entry.hasExtendedPage ? page::kStatusBlockLong : page::kStatusBlockShort;
    const DeviceAddress where = entry.address();
    bool read = false;
    // Up to three reads are tried, and the first good one ends the loop. The block only has to be
    // read; its contents are not used afterwards.
    for (int attempt = 0; attempt < 3 && !read; ++attempt)
        read = session.commands().readStatusPage(where, page::kStatusBlock, block.data(), length);
    if (!read || !maintenance::startPendingRebuild(session.commands(), where))
        return refuse(QStringLiteral("%1: the enclosure is in mirror mode but the rebuild did "
                                     "not start")
                          .arg(kProgram));
    // Cleared because the start has been done here rather than left for a later poll.
    entry.pendingAction = kPendingNone;
    console_.out(QStringLiteral("Rebuilding started on %1.\n")
                     .arg(addressText(entry.hostAdapter, entry.targetId)));
    return kExitOk;
}

int Runner::compare(Invocation&, Session& session, DeviceEntry& entry, bool start)
{
    // The operation byte of the cached progress page, read during the session scan, decides
    // whether a stop has anything to stop.
    const std::uint8_t op = entry.cache.progressPage[pg::kOperation];
    if (!start) {
        if (op != pg::kCompare)
            return refuse(QStringLiteral("%1: no compare runs").arg(kProgram));
        if (!maintenance::stopCompare(session.commands(), entry.address()))
            return refuse(QStringLiteral("%1: the enclosure did not take the stop").arg(kProgram));
        console_.out(QStringLiteral("Compare stopped.\n"));
        return kExitOk;
    }
    // compareRefusal returns a text when the enclosure's state forbids a compare, and nothing is
    // sent in that case.
    if (const auto refusal = maintenance::compareRefusal(session.commands(), entry))
        return refuse(*refusal);
    if (!maintenance::startCompare(session.commands(), entry.address()))
        return refuse(QStringLiteral("%1: the enclosure did not take the compare").arg(kProgram));
    console_.out(QStringLiteral("Compare started.\n"));
    return kExitOk;
}

int Runner::scanCommand(Invocation& inv, Session& session, DeviceEntry& entry, bool start)
{
    const std::uint8_t op = entry.cache.progressPage[pg::kOperation];
    if (!start) {
        if (op != pg::kScan)
            return refuse(QStringLiteral("%1: no scan runs").arg(kProgram));
        if (!maintenance::stopScans(session.commands(), entry))
            return refuse(QStringLiteral("%1: the enclosure did not take the stop").arg(kProgram));
        console_.out(QStringLiteral("Scan stopped.\n"));
        return kExitOk;
    }
    if (const auto refusal = maintenance::scanRefusal(entry))
        return refuse(*refusal);
    // A running operation of any kind blocks a new scan; the message says whether it is a scan or
    // a rebuild or compare.
    if (pg::isRunning(op))
        return refuse(op == pg::kScan
                          ? QStringLiteral("%1: a scan runs already").arg(kProgram)
                          : QStringLiteral("%1: a rebuild or compare runs").arg(kProgram));
    int disk = 0;
    // Which disk to scan: with both disks working --disk is required, with one working disk that
    // disk is taken, and with none disk stays 0.
    switch (scanChoice(entry)) {
    case ScanChoice::Both:
        if (!inv.isSet(QStringLiteral("disk")))
            throw Usage{QStringLiteral("scan start: both disks work: choose one with --disk 1|2")};
        disk = inv.value(QStringLiteral("disk")).toInt();
        break;
    case ScanChoice::Hdd1Only:
        disk = 1;
        break;
    case ScanChoice::Hdd2Only:
        disk = 2;
        break;
    case ScanChoice::None:
        break;
    }
    // A --disk that disagrees with the choice is refused; e.g. with only HDD1 working, --disk 2
    // prints "HDD2 is not ready!".
    if (inv.isSet(QStringLiteral("disk")) && inv.value(QStringLiteral("disk")).toInt() != disk)
        return refuse(QStringLiteral("HDD%1 is not ready!").arg(inv.value(QStringLiteral("disk"))));
    const Operation scan = disk == 1 ? Operation::ScanHdd1 : Operation::ScanHdd2;
    if (!maintenance::startScan(session.commands(), entry.address(), scan))
        return refuse(QStringLiteral("%1: the enclosure did not take the scan").arg(kProgram));
    console_.out(QStringLiteral("HDD%1 scan started.\n").arg(disk));
    if (!inv.isSet(QStringLiteral("continue-on-bad-sectors")))
        return kExitOk;

    // The poll continues a scan past a bad sector while the box is checked;
    // here the command stays and polls until the scan ends.
    NoStatusList continuing(true);
    // A private poller over a one-entry table: events go nowhere, the error popup and log saving
    // are off, and continuing plays the part of the checked box.
    DiscardEvents quiet;
    Settings settings;
    settings.errorPopup = false;
    settings.saveLogHours = 0;
    DeviceTable one;
    // This is a copy, so the entry in the session table is not updated by the loop below.
    one.entries[0] = entry;
    one.count = 1;
    Poller poller(one, session.commands(), systemClock(), settings, quiet, quiet, continuing);
    constexpr int kWatchIntervalMs = 1000;
    // The poll that sees a scan stopped at a bad sector continues it, but
    // its pages still say stopped: the scan has ended only when the next
    // poll agrees.
    int idlePolls = 0;
    // Ends after two polls in a row without a running operation; e.g. running, idle, running,
    // idle, idle stops at the fifth poll, one second apart each.
    while (idlePolls < 2) {
        QThread::msleep(kWatchIntervalMs);
        poller.pollAll();
        idlePolls = operationRunning(one.entries[0]) ? 0 : idlePolls + 1;
    }
    console_.out(QStringLiteral("HDD%1 scan ended.\n").arg(disk));
    return kExitOk;
}

int Runner::mode(Invocation& inv, Session& session, DeviceEntry& entry, const QString& name)
{
    // busy is read live from the enclosure, not taken from the scan's cache.
    const bool busy = isEnclosureBusy(session.commands(), entry.address());
    const MaintenanceMenuStates menus = maintenanceMenus(entry, busy);
    if (!menus.changeModeEnabled || setupMenuOpen(entry).disableChangeMode)
        return refuse(busy ? QStringLiteral("%1: an operation runs").arg(kProgram)
                           : QStringLiteral("%1: the RAID mode of this enclosure cannot be "
                                            "changed")
                                 .arg(kProgram));
    // Any name other than mirror means normal mode; the name was already checked during parsing.
    const int newMode = name == QLatin1String("mirror") ? ar::kModeMirror : ar::kModeNormal;
    const std::uint8_t current = entry.cache.arrayPage[ar::kRaidMode];
    // The mode the dialog would preselect for the current byte is compared, so asking for the mode
    // already set is refused before any question.
    if (preselectedMode(current) == newMode)
        return refuse(maintenance::kModeUnchanged);
    if (!destructiveAllowed(inv) || !confirm(inv, maintenance::kChangeModeQuestion))
        return kExitFailed;
    if (!maintenance::changeRaidMode(session.commands(), entry.address(), newMode))
        return refuse(maintenance::kChangeModeFailed);
    console_.out(modeChangeText(modeChangePrefix(current), newMode) + u'\n');
    // A rebuild is started here only at a terminal, without --yes, when the question is answered
    // yes. Otherwise the command that starts it later is printed, so --yes never starts one.
    if (offerRebuildAfterModeChange(newMode, entry)) {
        if (console_.interactive() && !inv.isSet(QStringLiteral("yes"))
            && confirm(inv, maintenance::kOfferRebuild)) {
            if (!maintenance::startPendingRebuild(session.commands(), entry.address()))
                return refuse(QStringLiteral("%1: the rebuild did not start").arg(kProgram));
            console_.out(QStringLiteral("Rebuilding started.\n"));
        } else {
            console_.out(QStringLiteral("To rebuild the mirror: twinharborctl rebuild %1\n")
                             .arg(addressText(entry.hostAdapter, entry.targetId)));
        }
    }
    return kExitOk;
}

int Runner::size(Invocation& inv, Session& session, DeviceEntry& entry, const QString& value)
{
    if (entry.cache.arrayPage[ar::kRaidMode] != ar::kModeMirror
        || entry.stateMarker == kMaskStateMarker)
        return refuse(
            QStringLiteral("%1: the mirror size can be changed in mirror mode only").arg(kProgram));
    if (const auto refusal = maintenance::mirrorSizeRefusal(session.commands(), entry))
        return refuse(*refusal);
    // Current and maximum sizes are kept as decimal text, the form checkNewSize takes for all
    // three values.
    const QString currentText = QString::number(maintenance::currentMirrorSizeMb(entry));
    const QString maxText = QString::number(*maxMirrorSizeMb(entry));
    QString newText = value == QLatin1String("max") ? maxText : value;
    // At most nine digits keeps the value below 10^9, which is under 2^32, so toUInt cannot
    // overflow.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(newText).hasMatch())
        throw Usage{QStringLiteral("size: MB (at most 9 digits) or max, not %1").arg(value)};
    // Leading zeros are dropped, e.g. "000512" becomes "512", so an unchanged size compares equal
    // as text.
    newText = QString::number(newText.toUInt()); // as the edit shows it after typing
    const SizeCheck check =
        checkNewSize(newText, currentText, maxText, inv.isSet(QStringLiteral("shrink")));
    if (const auto refusal = maintenance::sizeCheckRefusal(check))
        return refuse(*refusal);
    // An unchanged size prints the message and succeeds without asking or sending anything.
    if (check == SizeCheck::Unchanged) {
        console_.out(maintenance::kNothingChanged + u'\n');
        return kExitOk;
    }
    if (!destructiveAllowed(inv))
        return kExitFailed;
    // Extending takes one confirmation. Shrinking takes two: the warning, then the question naming
    // both sizes.
    if (check == SizeCheck::Extend && !confirm(inv, maintenance::kExtendQuestion))
        return kExitFailed;
    if (check == SizeCheck::Shrink
        && (!confirm(inv, maintenance::kShrinkWarning)
            || !confirm(inv, maintenance::shrinkQuestion(currentText, newText))))
        return kExitFailed;
    if (!maintenance::setMirrorSize(session.commands(), entry, newText.toUInt()))
        return refuse(maintenance::kMirrorSizeFailed);
    const QString text = maintenance::mirrorSizeChangedText(currentText, newText);
    console_.out(text + u'\n');
    // Only a size change that went through is written to the event log.
    log(inv, entry, text);
    return kExitOk;
}

// ---- configuration -------------------------------------------------------------

/// A setting of the configuration dialog, by its key name.
struct ConfigKey {
    const char* name;
    // Exactly one of check and choice is set in each key: check for the on/off options, choice for
    // the rebuilding rate.
    OptionCheck OptionsState::*check = nullptr;
    OptionChoice OptionsState::*choice = nullptr;
    // Such keys are left out of the output, and refused by set, when the enclosure's setup shows
    // no mirror options.
    bool mirrorOnly = false;
};
// The key names used by get and set; get prints them in this order.
const ConfigKey kConfigKeys[] = {
    {"fan_detection", &OptionsState::fanDetection},
    {"fan_auto_control", &OptionsState::fanAutoControl},
    {"write_protect", &OptionsState::writeProtect},
    {"warning_alarm", &OptionsState::warningBuzzer},
    {"raid_alarm", &OptionsState::raidAlarm, nullptr, true},
    {"read_balance", &OptionsState::readFromBoth, nullptr, true},
    {"auto_compare", &OptionsState::autoCompare, nullptr, true},
    {"rebuilding_rate", nullptr, &OptionsState::rebuildRate, true},
};
// Indexed by OptionChoice::selected: 0 is slow, 1 normal, 2 fast.
const char* const kRebuildRates[] = {"slow", "normal", "fast"};

// not-offered when the enclosure disables the option; otherwise on or off for a check, and the
// rate name for the choice, or unset when the selection is outside 0..2.
QString keyValue(const ConfigKey& key, const OptionsState& state)
{
    if (key.check) {
        const OptionCheck& c = state.*key.check;
        return !c.enabled  ? QStringLiteral("not-offered")
               : c.checked ? QStringLiteral("on")
                           : QStringLiteral("off");
    }
    const OptionChoice& c = state.*key.choice;
    if (!c.enabled)
        return QStringLiteral("not-offered");
    if (c.selected < 0 || c.selected >= 3)
        return QStringLiteral("unset");
    return QString::fromLatin1(kRebuildRates[c.selected]);
}

int Runner::configGet(Invocation& inv, Session& session, DeviceEntry& entry)
{
    // The record read from the enclosure is turned into dialog state, so the values shown are the
    // ones the configuration dialog would show.
    const ConfigLoad load = loadConfiguration(session.commands(), entry.address());
    if (!load.current)
        return refuse(maintenance::kConfigurationLoadFailed);
    OptionsState state;
    recordToDialog(*load.current, state);
    const bool mirror = maintenance::setupVisibility(entry).mirrorOptions;
    if (inv.isSet(QStringLiteral("json"))) {
        // The JSON form adds the format version and the address, and holds a settings object with
        // the same keys and values as the text form.
        QJsonObject doc;
        doc[QStringLiteral("version")] = kJsonVersion;
        doc[QStringLiteral("address")] = addressText(entry.hostAdapter, entry.targetId);
        QJsonObject settings;
        for (const ConfigKey& key : kConfigKeys)
            if (!key.mirrorOnly || mirror)
                settings[QString::fromLatin1(key.name)] = keyValue(key, state);
        doc[QStringLiteral("settings")] = settings;
        console_.out(QString::fromUtf8(QJsonDocument(doc).toJson(QJsonDocument::Indented)));
        return kExitOk;
    }
    QString out;
    for (const ConfigKey& key : kConfigKeys)
        if (!key.mirrorOnly || mirror)
            out +=
                QStringLiteral("%1=%2\n").arg(QString::fromLatin1(key.name), keyValue(key, state));
    console_.out(out);
    return kExitOk;
}

int Runner::configSet(Invocation& inv, Session& session, DeviceEntry& entry,
                      const QStringList& pairs)
{
    // Validated before anything is read: a typing error changes nothing.
    struct Change {
        const ConfigKey* key;
        int value; ///< 0/1 for options, 0..2 for the rate
    };
    // Changes are applied in the order given, so a later pair naming the same key overrides an
    // earlier one.
    std::vector<Change> changes;
    const bool mirror = maintenance::setupVisibility(entry).mirrorOptions;
    for (const QString& pair : pairs) {
        const qsizetype eq = pair.indexOf(u'=');
        // eq <= 0 rejects both a pair with no = and one that starts with it, such as "=on".
        if (eq <= 0)
            throw Usage{QStringLiteral("config set: KEY=VALUE, not %1").arg(pair)};
        const QString name = pair.left(eq);
        // Values are matched in lower case, so ON and Fast are accepted; the error message quotes
        // the value as it was typed.
        const QString value = pair.mid(eq + 1).toLower();
        const ConfigKey* key = nullptr;
        for (const ConfigKey& k : kConfigKeys)
            if (name == QLatin1String(k.name))
                key = &k;
        if (!key)
            throw Usage{QStringLiteral("config set: unknown key %1").arg(name)};
        int v = -1;
        if (key->check) {
            if (value == QLatin1String("on"))
                v = 1;
            else if (value == QLatin1String("off"))
                v = 0;
        } else {
            for (int i = 0; i < 3; ++i)
                if (value == QLatin1String(kRebuildRates[i]))
                    v = i;
        }
        if (v < 0)
            throw Usage{QStringLiteral("config set: %1 takes %2, not %3")
                            .arg(name,
                                 key->check ? QStringLiteral("on or off")
                                            : QStringLiteral("slow, normal or fast"),
                                 pair.mid(eq + 1))};
        // This depends on the enclosure's mode rather than on the syntax, so it gets the failed
        // exit code, not the usage code.
        if (key->mirrorOnly && !mirror)
            return refuse(
                QStringLiteral("%1: %2 is offered in mirror mode only").arg(kProgram, name));
        changes.push_back({key, v});
    }

    // The enclosure is asked whether setup is allowed only after every pair has parsed. When it is
    // busy, configurationRefusal supplies the reason.
    const bool busy = isEnclosureBusy(session.commands(), entry.address());
    if (!maintenanceMenus(entry, busy).setupEnabled) {
        if (busy)
            return refuse(*maintenance::configurationRefusal(session.commands(), entry.address()));
        return refuse(QStringLiteral("%1: the settings of this enclosure cannot be changed now")
                          .arg(kProgram));
    }
    const ConfigLoad load = loadConfiguration(session.commands(), entry.address());
    if (!load.current)
        return refuse(maintenance::kConfigurationLoadFailed);
    OptionsState state;
    recordToDialog(*load.current, state);
    state.fuzzyMirrorSize.visible = false; // the dialog never shows it
    for (const Change& change : changes) {
        if (change.key->check) {
            OptionCheck& c = state.*(change.key->check);
            // A key the enclosure does not offer is refused even though the pair itself was valid;
            // nothing has been written yet.
            if (!c.enabled)
                return refuse(QStringLiteral("%1: this enclosure does not offer %2")
                                  .arg(kProgram, QString::fromLatin1(change.key->name)));
            c.checked = change.value == 1;
        } else {
            OptionChoice& c = state.*(change.key->choice);
            if (!c.enabled)
                return refuse(QStringLiteral("%1: this enclosure does not offer %2")
                                  .arg(kProgram, QString::fromLatin1(change.key->name)));
            c.selected = change.value;
        }
    }
    adjustTemperaturesForSave(state);
    // The question comes after the changes are applied in memory, so answering no leaves the
    // enclosure untouched.
    if (!destructiveAllowed(inv) || !confirm(inv, QStringLiteral("Save the changes to Flash ROM?")))
        return kExitFailed;
    // The enclosure's state is checked again right before writing, since time may have passed
    // while the question was open.
    if (const auto refusal = maintenance::configurationRefusal(session.commands(), entry.address()))
        return refuse(*refusal);
    // dialogToRecord writes the edited state onto a copy of the loaded record.
    ConfigRecord record = *load.current;
    dialogToRecord(state, record);
    const ConfigSave save = saveConfiguration(session.commands(), entry.address(), record);
    if (!save.written)
        return refuse(maintenance::kConfigurationUpdateFailed);
    console_.out(maintenance::kConfigurationUpdated + u'\n');
    log(inv, entry, maintenance::kConfigurationLogLine);
    return kExitOk;
}

// ---- firmware ------------------------------------------------------------------

int Runner::firmware(Invocation& inv, Session& session, DeviceEntry& entry, const QString& file)
{
    // The busy check comes first; then the file is read and checked against this enclosure, and
    // the question text is built from the enclosure and the image.
    if (const auto refusal = maintenance::firmwareBusyRefusal(session.commands(), entry.address()))
        return refuse(*refusal);
    const Result<FirmwareImage> image = maintenance::checkFirmwareFile(file, entry);
    if (!image)
        return refuse(image.error());
    if (!destructiveAllowed(inv) || !confirm(inv, maintenance::firmwareConfirmText(entry, *image)))
        return kExitFailed;
    const maintenance::FirmwareDownload download =
        maintenance::downloadFirmware(session.commands(), entry, *image);
    if (!download.written)
        return refuse(maintenance::kFirmwareFailed);
    // The returned line is written to the event log and printed before the restart hint.
    const QString line = maintenance::recordFirmwareUpdate(entry, *image);
    log(inv, entry, line);
    console_.out(line + u'\n');
    // Which hint is printed depends on the enclosure: some need a power cycle and a computer
    // restart, the others only a reboot.
    if (maintenance::firmwareNeedsPowerCycle(entry))
        console_.out(QStringLiteral("The enclosure must be turned off and on again, and the "
                                    "computer restarted, for the new firmware to run.\n"));
    else
        console_.out(QStringLiteral("Firmware has been updated! Reboot the computer (or power "
                                    "cycle the enclosure) for the new firmware to run.\n"));
    return kExitOk;
}

} // namespace

Console processConsole()
{
    Console c;
    // Text is written in the local 8-bit encoding and flushed at once, so a question appears
    // before readLine waits, even when stdout is a pipe.
    c.out = [](const QString& text) {
        const QByteArray bytes = text.toLocal8Bit();
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
        std::fflush(stdout);
    };
    c.err = [](const QString& text) {
        const QByteArray bytes = text.toLocal8Bit();
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
        std::fflush(stderr);
    };
    // A terminal on stdin is what lets confirm() ask questions at all.
    c.interactive = []() { return ::isatty(STDIN_FILENO) == 1; };
    c.readLine = []() {
        std::string line;
        // End of input or a read error gives an empty string, which confirm() treats as no.
        if (!std::getline(std::cin, line))
            return QString();
        return QString::fromLocal8Bit(line.c_str());
    };
    return c;
}

// Only Usage is caught: it becomes one line with the program name and the message, plus
// kExitUsage. Any other exception passes on to the caller.
int runCtl(const QStringList& arguments, const Console& console)
{
    Runner runner(console);
    try {
        return runner.run(arguments);
    } catch (const Usage& usage) {
        console.err(QStringLiteral("%1: %2\n").arg(kProgram, singleLine(usage.message)));
        return kExitUsage;
    }
}

} // namespace th::ctl
