// twinharborctl as a process against the simulator as a process: status in
// both forms and its exit codes, the JSON against docs/json.md, the event
// log, the test mail, and every maintenance command with its refusals and
// log lines.
#include "app/settings_mail_store.h"
#include "local_smtp_server.h"
#include "notify/password_cipher.h"
#include "settings/settings_store.h"
#include "support/firmware_image.h"
#include "support/sim_process.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <map>

#include <gtest/gtest.h>

namespace {

// True only when the file opened and every byte was written.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

struct Outcome {
    // exitCode stays -1, and both texts stay empty, when the tool could not be started.
    int exitCode = -1;
    QString out;
    QString err;
};

/// A simulator on a private socket, the tool's environment and a log
/// directory, all in one temporary directory.
class Ctl : public ::testing::Test {
protected:
    // Every test gets its own log directory, runtime directory and TMPDIR, all inside one
    // temporary directory. The tool's environment is copied from this process and then trimmed.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath("log"));
        env = QProcessEnvironment::systemEnvironment();
        // The desktop program's single-instance socket lives here.
        ASSERT_TRUE(QDir(dir.path()).mkpath("run"));
        ASSERT_TRUE(QFile::setPermissions(dir.filePath("run"),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        env.insert("XDG_RUNTIME_DIR", dir.filePath("run"));
        env.insert("TMPDIR", dir.path());
        // The tool runs without these variables whatever the test run's own environment holds, so
        // only the command line of each test decides what it uses.
        env.remove("TWINHARBOR_BUS");
        env.remove("TWINHARBOR_SETTINGS");
        env.remove("STATE_DIRECTORY");
        env.remove("DISPLAY");
    }

    void startSim(const QByteArray& scenario) { ASSERT_TRUE(sim.start(scenario)); }

    QString socket() const { return dir.filePath("sim.sock"); }
    QString bus() const { return "sim:" + socket(); }
    QString logPath() const { return dir.filePath("log/TwinHarbor.Log"); }

    // Runs the tool in the temporary directory with the prepared environment. It returns the exit
    // code and both streams after the tool ends.
    Outcome ctl(QStringList args, const QByteArray& input = {}) const
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral(TH_CTL_PATH), args);
        if (!p.waitForStarted())
            return {};
        if (!input.isEmpty())
            p.write(input);
        p.closeWriteChannel(); // stdin is never a terminal here
        // A tool still running after 60 s is killed so the suite can go on; whatever it printed is
        // still returned.
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
        }
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    /// A maintenance command with the bus and the log directory.
    Outcome maint(const QStringList& args) const
    {
        // Appends the simulator's bus and the private log directory, so every maintenance command
        // logs to logPath().
        return ctl(args + QStringList{"--bus", bus(), "--log-dir", dir.filePath("log")});
    }

    QJsonObject statusJson(const QString& address)
    {
        // Asks for a single enclosure as JSON. An unreadable reply or an empty list gives an empty
        // object, and the test's comparisons on it then fail.
        const Outcome r = ctl({"status", address, "--json", "--bus", bus()});
        const QJsonObject doc = QJsonDocument::fromJson(r.out.toUtf8()).object();
        const QJsonArray list = doc.value("enclosures").toArray();
        return list.isEmpty() ? QJsonObject{} : list.first().toObject();
    }

    QStringList logTexts() const
    {
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList texts;
        const QList<QByteArray> lines = file.readAll().split('\n');
        // Each entry starts with a 23-character time stamp and a 6-character address field, so its
        // text begins at offset 29. Lines of 29 characters or fewer, such as the 21-character
        // header, are dropped.
        for (const QByteArray& line : lines)
            if (line.size() > 29)
                texts << QString::fromUtf8(line.mid(29)).trimmed();
        return texts;
    }

    QTemporaryDir dir;
    th::test::SimulatorProcess sim{socket()};
    QProcessEnvironment env;
};

// ---- status ------------------------------------------------------------------

const QByteArray kStates = R"({"adapters": ["sim-bus"], "devices": [
  {"ha": 0, "target": 0},
  {"ha": 0, "target": 1, "synced": false, "rate": 1, "operation": {"kind": "rebuild", "position": 1000}},
  {"ha": 0, "target": 2, "rate": 1, "operation": {"kind": "compare", "position": 1000}},
  {"ha": 0, "target": 3, "rate": 1, "operation": {"kind": "scan1", "position": 1000}},
  {"ha": 0, "target": 4, "hdd2": {"state": 2}},
  {"ha": 0, "target": 5, "hdd2": {"state": 0}},
  {"ha": 0, "target": 6, "hdd1": {"temperatureState": 0}},
  {"ha": 0, "target": 7, "fans": [{"state": 0}, {"state": 1}, {"state": 1}]},
  {"ha": 0, "target": 8},
  {"ha": 0, "target": 9, "mode": 0, "hdd2": {"state": 0}},
  {"ha": 0, "target": 10, "mode": 0, "hdd1": {"state": 0}, "hdd2": {"state": 0}}
]})";

// One row per enclosure of kStates: the exit code and status text expected in both output forms,
// plus at most one JSON field to compare.
struct StateCase {
    const char* address;
    int exitCode;
    const char* statusText;
    const char* field; ///< a key field of the enclosure object to check, "" for none
    const char* value;
};

TEST_F(Ctl, StatusExitCodeForEachStateTheSimulatorProduces)
{
    ASSERT_NO_FATAL_FAILURE(startSim(kStates));
    // A bad sector on disk 1 of 0:8 at block 5000 turns that otherwise plain enclosure into the
    // "Fatal error" case.
    ASSERT_TRUE(sim.ctl({"badsector", "0:8", "1", "5000"}));
    // "Single HDD" gives 0 in normal mode (0:9) but 2 in a mirror (0:5). A running operation gives
    // 1. Its status text ends in two spaces where the percentage follows, so these rows match only
    // that prefix.
    const StateCase cases[] = {
        {"0:0", 0, "OK", "logical_drive_status", "Mirror active"},
        {"0:1", 1, "Rebuilding  ", "raid_mode_text", "MIRROR"},
        {"0:2", 1, "Comparing  ", "", ""},
        {"0:3", 1, "HDD1 scanning  ", "", ""},
        {"0:4", 2, "Error", "", ""},
        {"0:5", 2, "Single HDD", "", ""},
        {"0:6", 2, "Warning", "", ""},
        {"0:7", 2, "Warning", "", ""},
        {"0:8", 2, "Fatal error", "", ""},
        {"0:9", 0, "Single HDD", "raid_mode_text", "NORMAL"},
        {"0:10", 2, "No HDD", "logical_drive_status", "No disk"},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.address);
        const Outcome text = ctl({"status", c.address, "--bus", bus()});
        EXPECT_EQ(text.exitCode, c.exitCode) << text.out.toStdString() << text.err.toStdString();
        // Each text line starts with the address, the adapter name and the vendor, separated by
        // two spaces.
        EXPECT_TRUE(text.out.startsWith(QString::fromLatin1(c.address) + "  sim-bus  ORBEX"))
            << text.out.toStdString();
        EXPECT_TRUE(text.out.contains(QString::fromLatin1(c.statusText)));

        const QJsonObject e = statusJson(c.address);
        EXPECT_EQ(e.value("exit_code").toInt(), c.exitCode);
        EXPECT_TRUE(e.value("status_text").toString().startsWith(c.statusText))
            << e.value("status_text").toString().toStdString();
        // An empty field string means this row compares no JSON field.
        if (*c.field) {
            EXPECT_EQ(e.value(c.field).toString(), QString::fromLatin1(c.value));
        }
    }
    const QJsonObject rebuilding = statusJson("0:1");
    EXPECT_EQ(rebuilding.value("operation").toObject().value("kind").toString(), "rebuild");
    // 0:3 runs "scan1", which the JSON reports as a scan of disk 1.
    EXPECT_EQ(statusJson("0:3").value("operation").toObject().value("disk").toInt(), 1);
    EXPECT_EQ(
        statusJson("0:6").value("disks").toArray().at(0).toObject().value("temperature_state"),
        "over-heat");

    // The whole bus: the worst enclosure decides.
    const Outcome all = ctl({"status", "--bus", bus()});
    // The bus holds exit codes 0, 1 and 2, and the tool reports the highest one.
    EXPECT_EQ(all.exitCode, 2);
    // One text line per device of kStates, 11 in all.
    EXPECT_EQ(
        all.out.count(QRegularExpression("^0:\\d+  sim-bus", QRegularExpression::MultilineOption)),
        11);
}

TEST_F(Ctl, StatusIsUnknownWithoutAnEnclosureOrABus)
{
    // No simulator runs yet, so nothing listens on the socket and the bus cannot be reached.
    Outcome r = ctl({"status", "--bus", bus()});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.err.contains("the bus cannot be reached")) << r.err.toStdString();
    r = ctl({"status", "--json", "--bus", bus()});
    EXPECT_EQ(r.exitCode, 3);
    // Even then, the JSON form prints a document that carries exit code 3.
    EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).object().value("exit_code").toInt(), 3);

    // A bus that answers but holds only a device of another type also gives 3.
    ASSERT_NO_FATAL_FAILURE(startSim(R"({"adapters": ["a"], "devices": [
        {"ha": 0, "target": 6, "type": "standard"}]})"));
    r = ctl({"status", "--bus", bus()});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.err.contains("no Duplex Guard enclosure found"));
}

/// The field tables of docs/json.md: section title -> field -> type.
std::map<QString, std::map<QString, QString>> documentedFields()
{
    // The documentation is read from the source tree, not from the build directory.
    QFile file(QStringLiteral(TH_SOURCE_DIR "/docs/json.md"));
    std::map<QString, std::map<QString, QString>> sections;
    // An unreadable file gives an empty map. The docs.at lookups in the tests then throw, which
    // fails the test.
    if (!file.open(QIODevice::ReadOnly))
        return sections;
    QString section;
    static const QRegularExpression row("^\\| `([a-z_]+)` \\| ([a-z ()]+) \\|");
    // A heading line starts a section named by its text after the first space, so "## Disk" files
    // the rows that follow under "Disk". A row such as "| `name` | string (optional) |" maps name
    // to "string (optional)".
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (line.startsWith("#"))
            section = line.section(' ', 1).trimmed();
        const auto m = row.match(line);
        if (m.hasMatch())
            sections[section][m.captured(1)] = m.captured(2).trimmed();
    }
    return sections;
}

void checkAgainst(const QJsonObject& object, const std::map<QString, QString>& fields,
                  const QString& where)
{
    // An empty table would let any object pass, so it fails at once.
    ASSERT_FALSE(fields.empty()) << where.toStdString();
    // Checks the first direction: every key the tool emits must be in the table.
    for (const QString& key : object.keys())
        EXPECT_TRUE(fields.count(key))
            << where.toStdString() << ": undocumented " << key.toStdString();
    for (const auto& [key, type] : fields) {
        SCOPED_TRACE((where + "." + key).toStdString());
        // Checks the second direction: a documented key the object lacks passes only when its type
        // says optional.
        if (!object.contains(key)) {
            EXPECT_TRUE(type.contains("optional"));
            continue;
        }
        const QJsonValue v = object.value(key);
        // Types are matched by their first word. A type that also names null lets a JSON null
        // through, so "number or null" accepts both 37 and null. Any type not listed here fails,
        // so a new type in the tables needs a branch added.
        if (type.startsWith("number"))
            EXPECT_TRUE(v.isDouble() || (type.contains("null") && v.isNull()));
        else if (type.startsWith("string"))
            EXPECT_TRUE(v.isString() || (type.contains("null") && v.isNull()));
        else if (type == "boolean")
            EXPECT_TRUE(v.isBool());
        else if (type == "array")
            EXPECT_TRUE(v.isArray());
        else if (type.startsWith("object"))
            EXPECT_TRUE(v.isObject() || (type.contains("null") && v.isNull()));
        else
            ADD_FAILURE() << "unknown type " << type.toStdString();
    }
}

TEST_F(Ctl, StatusJsonOnTheDemoMatchesTheDocumentedFields)
{
    // The built-in demo: 0:1 idle, 0:4 rebuilding, 1:0 normal mode with one disk.
    ASSERT_TRUE(sim.start());
    const auto docs = documentedFields();
    const Outcome r = ctl({"status", "--json", "--bus", bus()});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString(); // the rebuild is a warning
    QJsonParseError error{};
    const QJsonObject doc = QJsonDocument::fromJson(r.out.toUtf8(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
    EXPECT_EQ(doc.value("version").toInt(), 1);
    checkAgainst(doc, docs.at("Top level"), "status");
    const QJsonArray enclosures = doc.value("enclosures").toArray();
    // The demo has three enclosures, in the order checked below.
    ASSERT_EQ(enclosures.size(), 3);
    QStringList addresses;
    for (const QJsonValue& value : enclosures) {
        const QJsonObject e = value.toObject();
        addresses << e.value("address").toString();
        checkAgainst(e, docs.at("Enclosure"), "enclosure");
        for (const QJsonValue& d : e.value("disks").toArray())
            checkAgainst(d.toObject(), docs.at("Disk"), "disk");
        for (const QJsonValue& f : e.value("fans").toArray())
            checkAgainst(f.toObject(), docs.at("Fan"), "fan");
        if (e.value("operation").isObject())
            checkAgainst(e.value("operation").toObject(), docs.at("Operation"), "operation");
    }
    EXPECT_EQ(addresses, (QStringList{"0:1", "0:4", "1:0"}));
    // The rebuild at 0:4 stands at 37%, both in status_text and as the operation's percent.
    EXPECT_EQ(enclosures.at(1).toObject().value("status_text").toString(), "Rebuilding  37%");
    EXPECT_EQ(enclosures.at(1).toObject().value("operation").toObject().value("percent").toInt(),
              37);
    // 1:0 has one disk but runs in normal mode, which gives exit code 0.
    EXPECT_EQ(enclosures.at(2).toObject().value("exit_code").toInt(), 0);

    const Outcome text = ctl({"status", "--bus", bus()});
    EXPECT_EQ(text.exitCode, 1);
    // Text columns are separated by two spaces: address, adapter, identity, mode and status.
    EXPECT_TRUE(
        text.out.contains("0:4  AIC-7892 SCSI  ORBEX DUPLEX GUARD 141B  MIRROR  Rebuilding  37%"))
        << text.out.toStdString();
    EXPECT_TRUE(text.out.contains("operation: rebuild 37%"));
    EXPECT_TRUE(text.out.contains("1:0  USB2 Bridge  ORBEX DUPLEX GUARD 139R  NORMAL  Single HDD"));
    // Reading the status logs nothing.
    EXPECT_FALSE(QFile::exists(dir.filePath("TwinHarbor.Log")));
}

// ---- usage -------------------------------------------------------------------

TEST_F(Ctl, UsageErrorsAreOneLineAndExitTwo)
{
    // The cases are an unknown command or option, too many addresses, a malformed bus, time or
    // address, an unknown action or mode, disk 3, and a missing address.
    const QStringList bad[] = {
        {"bogus"},
        {"status", "--bogus"},
        {"status", "0:1", "0:2"},
        {"status", "--bus", "usb"},
        {"events", "--since", "yesterday"},
        {"events", "--enclosure", "4"},
        {"compare", "begin", "0:1"},
        {"scan", "start", "0:1", "--disk", "3"},
        {"mode", "0:1", "jbod"},
        {"rebuild"},
        {"config", "frob", "0:1"},
    };
    for (const QStringList& args : bad) {
        const Outcome r = ctl(args);
        EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString() << r.err.toStdString();
        // Exactly one newline, so the message is a single line.
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith("twinharborctl: "));
    }
    // Help for the whole tool and for single commands goes to stdout with exit 0, and each
    // mentions --bus.
    for (const QStringList& args :
         {QStringList{"--help"}, QStringList{"status", "--help"}, QStringList{"scan", "--help"},
          QStringList{"config", "--help"}, QStringList{"firmware", "--help"}}) {
        const Outcome r = ctl(args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.out.contains("Usage: twinharborctl")) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("--bus")) << args.join(' ').toStdString();
    }
}

// ---- events ------------------------------------------------------------------

TEST_F(Ctl, EventsWithFiltersAndAsJson)
{
    // Entries end in "\r\n" except the last, which ends in "\n", and both are read. The first
    // entry has spaces in the address field, so it belongs to no enclosure.
    const QByteArray log =
        "Twin Harbor Event Log\r\n"
        "2008/03/07 14:05:09.031      Twin Harbor Utility version 1.00 started.\r\n"
        "2008/03/07 14:05:10.000 0004 HDD2 was removed.\r\n"
        "2008/03/08 09:00:00.500 0101 Rebuilding started.\r\n"
        "2008/03/09 10:00:00.000 0004 HDD2 was inserted.\n";
    ASSERT_TRUE(writeFile(dir.filePath("log/TwinHarbor.Log"), log));
    Outcome r = ctl({"events", "--log", logPath()});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Text output drops the milliseconds and shows the 4-digit address field as H:T, so "0004"
    // becomes 0:4 and "0101" becomes 1:1.
    EXPECT_EQ(r.out.split('\n', Qt::SkipEmptyParts),
              (QStringList{"2008/03/07 14:05:09         Twin Harbor Utility version 1.00 started.",
                           "2008/03/07 14:05:10  0:4    HDD2 was removed.",
                           "2008/03/08 09:00:00  1:1    Rebuilding started.",
                           "2008/03/09 10:00:00  0:4    HDD2 was inserted."}));

    // --log-dir finds TwinHarbor.Log in that directory. Both filters apply together, so only the
    // 0:4 entry at or after the --since time is left.
    r = ctl({"events", "--log-dir", dir.filePath("log"), "--enclosure", "0:4", "--since",
             "2008/03/08 00:00:00"});
    EXPECT_EQ(r.out, "2008/03/09 10:00:00  0:4    HDD2 was inserted.\n");

    r = ctl({"events", "--log", logPath(), "--json"});
    // JSON output is one object per line, one line per entry.
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    const QJsonObject first = QJsonDocument::fromJson(lines[0].toUtf8()).object();
    EXPECT_EQ(first.value("version").toInt(), 1);
    // JSON keeps the milliseconds and uses ISO form with a "T".
    EXPECT_EQ(first.value("time").toString(), "2008-03-07T14:05:09.031");
    // An entry without an address gives null, not an empty string.
    EXPECT_TRUE(first.value("address").isNull());
    const QJsonObject second = QJsonDocument::fromJson(lines[1].toUtf8()).object();
    EXPECT_EQ(second.value("address").toString(), "0:4");
    EXPECT_EQ(second.value("text").toString(), "HDD2 was removed.");
    const auto docs = documentedFields();
    checkAgainst(first, docs.at("Event lines"), "event");
    checkAgainst(second, docs.at("Event lines"), "event");
}

TEST_F(Ctl, AMalformedLogIsAClearErrorAndLosesNothing)
{
    // The header is compared exactly, case included, and an empty file has no header at all. Entry
    // lines need a valid time stamp and a numeric address field.
    struct Case {
        QByteArray content;
        const char* error;
    };
    const Case cases[] = {
        {"twin harbor event log\r\n", "TwinHarbor.Log: File format error."},
        {"", "TwinHarbor.Log: File format error."},
        {"Twin Harbor Event Log\r\nshort\r\n", "line 2: not a log entry"},
        {"Twin Harbor Event Log\r\n2008/13/45 99:00:00.000 0004 bad time stamp\r\n",
         "line 2: not a log entry (no time stamp)"},
        {"Twin Harbor Event Log\r\n2008/03/07 14:05:09.031 x0y4 text\r\n",
         "line 2: not a log entry (no enclosure address)"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeFile(logPath(), c.content));
        const Outcome r = ctl({"events", "--log", logPath()});
        // Every case exits 1, with the error on stderr and nothing on stdout.
        EXPECT_EQ(r.exitCode, 1) << c.error;
        EXPECT_TRUE(r.err.contains(c.error)) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        QFile file(logPath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), c.content); // read only, never moved or changed
    }
    // A missing file is also an error, and the message names the file.
    const Outcome missing = ctl({"events", "--log", dir.filePath("nothing.log")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains("nothing.log"));
}

// ---- test-mail ---------------------------------------------------------------

class CtlMail : public Ctl {
protected:
    void SetUp() override
    {
        Ctl::SetUp();
        // Without the local mail server these tests cannot run, so they are skipped rather than
        // failed.
        if (!th::notify::test::LocalSmtpServer::available())
            GTEST_SKIP() << "python3-aiosmtpd is not installed";
    }

    // Writes a fresh settings file on each call, so a later call replaces the password and port.
    // The password is stored only in enciphered form. svlist.txt in the log directory lists the
    // single supervisor that the test mail goes to by default.
    void writeSettings(bool auth, const QString& password, std::uint16_t port)
    {
        const QString ini = dir.filePath("settings.ini");
        th::SettingsStore store(ini);
        th::Settings settings;
        settings.smtpNeedsAuth = auth;
        ASSERT_EQ(store.saveSettings(settings), th::SettingsStore::Status::Ok);
        th::SettingsMailAccountStore accounts(store);
        ASSERT_TRUE(accounts.setSmtpServer("127.0.0.1"));
        ASSERT_TRUE(accounts.setSmtpUserId("ctl-test"));
        ASSERT_TRUE(accounts.setSmtpSender("alerts@example.org"));
        ASSERT_TRUE(accounts.setSmtpUsername("thuser"));
        ASSERT_TRUE(accounts.setSmtpPassword(th::notify::encipherPassword(password.toUtf8())));
        th::notify::MailTransport transport;
        transport.port = port;
        ASSERT_TRUE(accounts.setSmtpTransport(transport));
        ASSERT_TRUE(writeFile(dir.filePath("log/svlist.txt"), "admin@example.org\r\n"));
    }

    // --settings and --log-dir point at the files written by writeSettings; extra arguments come
    // last.
    Outcome testMail(const QStringList& extra = {})
    {
        return ctl(QStringList{"test-mail", "--settings", dir.filePath("settings.ini"), "--log-dir",
                               dir.filePath("log")}
                   + extra);
    }
};

TEST_F(CtlMail, SendsATestAlertToTheSupervisorsOrToAnAddress)
{
    th::notify::test::LocalSmtpServer server;
    th::notify::test::LocalSmtpServer::Options options;
    options.authRequired = true;
    // why() explains a server that failed to start.
    ASSERT_TRUE(server.start(options)) << server.why().toStdString();
    ASSERT_NO_FATAL_FAILURE(writeSettings(true, "secret", server.port()));

    Outcome r = testMail();
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The server's 250 reply is shown after the recipient.
    EXPECT_TRUE(r.out.startsWith("Test mail sent to admin@example.org: 250"))
        << r.out.toStdString();
    r = testMail({"--to", "oncall@example.org"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();

    const auto records = server.records();
    // The server records each delivered message in order: first the one to the supervisor, then
    // the one to the --to address.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].value("rcpt_tos").toArray().at(0).toString(), "admin@example.org");
    EXPECT_EQ(records[1].value("rcpt_tos").toArray().at(0).toString(), "oncall@example.org");
    const QStringList lines = th::notify::test::messageLines(records[0]);
    // Exactly one Subject line carries the test alert's title.
    EXPECT_TRUE(lines.filter(QRegularExpression("^Subject: Twin Harbor test alert - ")).size() == 1)
        << lines.join('|').toStdString();
    EXPECT_TRUE(lines.contains("This is a test mail from the mail notification setup."));
    EXPECT_FALSE(r.out.contains("secret"));
}

TEST_F(CtlMail, FailuresNameTheStepAndTheReplyButNeverThePassword)
{
    th::notify::test::LocalSmtpServer server;
    th::notify::test::LocalSmtpServer::Options options;
    options.authRequired = true;
    // The server refuses this recipient, so a login that succeeds still fails at RCPT TO.
    options.refuse = {"admin@example.org"};
    ASSERT_TRUE(server.start(options)) << server.why().toStdString();

    ASSERT_NO_FATAL_FAILURE(writeSettings(true, "wrong-secret", server.port()));
    // A wrong password fails at AUTH, before any recipient is sent.
    Outcome r = testMail();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("test mail: AUTH failed: 535")) << r.err.toStdString();
    EXPECT_FALSE((r.out + r.err).contains("wrong-secret"));

    ASSERT_NO_FATAL_FAILURE(writeSettings(true, "secret", server.port()));
    r = testMail();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("test mail: RCPT TO failed: 550")) << r.err.toStdString();
    EXPECT_FALSE((r.out + r.err).contains("secret"));
    server.stop();

    // Nobody listens on the port any more.
    QTcpServer probe;
    // Listening on any free port and closing it again leaves a port on which connections are
    // refused.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const std::uint16_t closed = probe.serverPort();
    probe.close();
    ASSERT_NO_FATAL_FAILURE(writeSettings(true, "secret", closed));
    r = testMail();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("test mail: connect failed")) << r.err.toStdString();
    EXPECT_FALSE((r.out + r.err).contains("secret"));
}

// ---- maintenance ---------------------------------------------------------------

const QByteArray kOne = R"({"adapters": ["sim-bus"], "devices": [
  {"ha": 0, "target": 1, "rate": 1},
  {"ha": 0, "target": 2, "mode": 0, "rate": 1}
]})";

TEST_F(Ctl, CompareAndScanStartAndStopWithTheDialogsRefusals)
{
    // kOne puts 0:1 in mirror mode and 0:2 in normal mode, both with rate 1.
    ASSERT_NO_FATAL_FAILURE(startSim(kOne));
    Outcome r = maint({"compare", "start", "0:1"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(statusJson("0:1").value("operation").toObject().value("kind").toString(), "compare");
    // A second start while the compare runs is refused with the dialog's message.
    r = maint({"compare", "start", "0:1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "You can't compare HDDs now!\n");
    r = maint({"scan", "start", "0:1", "--disk", "1"});
    EXPECT_EQ(r.exitCode, 1); // the scan button is off while a compare runs
    r = maint({"compare", "stop", "0:1"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Stopping when nothing runs fails with exit 1.
    r = maint({"compare", "stop", "0:1"});
    EXPECT_EQ(r.exitCode, 1);

    r = maint({"compare", "start", "0:2"});
    EXPECT_EQ(r.exitCode, 1);
    // 0:2 runs in normal mode and has no mirror to compare.
    EXPECT_EQ(r.err, "Only mirror mode supports compare!\n");

    r = maint({"scan", "start", "0:1"});
    // Both disks work, so without --disk the tool cannot pick one, and that is a usage error.
    EXPECT_EQ(r.exitCode, 2); // both disks work: which one?
    r = maint({"scan", "start", "0:1", "--disk", "2"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "HDD2 scan started.\n");
    EXPECT_EQ(statusJson("0:1").value("operation").toObject().value("disk").toInt(), 2);
    r = maint({"compare", "start", "0:1"});
    EXPECT_EQ(r.err, "You can't compare HDDs now!\n");
    r = maint({"scan", "stop", "0:1"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // After the stop, operation is null in the JSON.
    EXPECT_TRUE(statusJson("0:1").value("operation").isNull());

    // With both disks of 0:2 pulled, a scan has nothing to read.
    ASSERT_TRUE(sim.ctl({"pull", "0:2", "1"}));
    ASSERT_TRUE(sim.ctl({"pull", "0:2", "2"}));
    r = maint({"scan", "start", "0:2"});
    EXPECT_EQ(r.err, "No HDD to scan!\n");
}

TEST_F(Ctl, AScanContinuesPastBadSectorsWhileTheCommandWatches)
{
    ASSERT_NO_FATAL_FAILURE(startSim(R"({"adapters": ["sim-bus"], "devices": [
        {"ha": 0, "target": 1, "rate": 4000000, "array": {"capacity": 40000000}}]})"));
    constexpr double kBadLba = 8'000'000; // reached after 2 s, the end after 10 s
    ASSERT_TRUE(sim.ctl({"badsector", "0:1", "1", QString::number(kBadLba, 'f', 0)}));
    // The scan runs in a separate process, so the test can poll the status while the command is
    // still waiting.
    QProcess watching;
    watching.setProcessEnvironment(env);
    watching.start(QStringLiteral(TH_CTL_PATH),
                   {"scan", "start", "0:1", "--disk", "1", "--continue-on-bad-sectors", "--bus",
                    bus(), "--log-dir", dir.filePath("log")});
    ASSERT_TRUE(watching.waitForStarted());
    // Polls every 100 ms, up to 300 times (about 30 s), and stops early once the scan is past the
    // bad block or the watching process has ended.
    bool past = false;
    for (int i = 0; i < 300 && !past && watching.state() == QProcess::Running; ++i) {
        const QJsonObject op = statusJson("0:1").value("operation").toObject();
        // position_blocks beyond kBadLba shows that the scan went on past the bad sector instead
        // of stopping there.
        past = op.value("kind") == "scan" && op.value("position_blocks").toDouble() > kBadLba;
        QThread::msleep(100);
    }
    EXPECT_TRUE(past) << "the scan did not go on past the bad sector";
    ASSERT_TRUE(watching.waitForFinished(30000));
    EXPECT_EQ(watching.exitCode(), 0) << watching.readAllStandardError().toStdString();
    // The command stays running until the scan ends, then prints both lines.
    EXPECT_EQ(watching.readAllStandardOutput(), "HDD1 scan started.\nHDD1 scan ended.\n");
    EXPECT_TRUE(statusJson("0:1").value("operation").isNull());
}

TEST_F(Ctl, DestructiveCommandsNeedYesWithoutATerminal)
{
    ASSERT_NO_FATAL_FAILURE(startSim(kOne));
    // Each of these changes data or settings. Without a terminal and without --yes, the tool
    // refuses before touching anything.
    for (const QStringList& args :
         {QStringList{"mode", "0:1", "normal"}, QStringList{"size", "0:1", "1000", "--shrink"},
          QStringList{"config", "set", "0:1", "write_protect=on"}}) {
        const Outcome r = maint(args);
        EXPECT_EQ(r.exitCode, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("give --yes")) << r.err.toStdString();
    }
    // raid_mode 1 is still mirror mode, and no log file exists, so nothing was changed or logged.
    EXPECT_EQ(statusJson("0:1").value("raid_mode").toInt(), 1);
    EXPECT_FALSE(QFile::exists(logPath()));
}

TEST_F(Ctl, ModeChangesAndRefusesTheActiveMode)
{
    ASSERT_NO_FATAL_FAILURE(startSim(kOne));
    // 0:1 is already in mirror mode, so asking for mirror is refused.
    Outcome r = maint({"mode", "0:1", "mirror", "--yes"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "You did not change the RAID mode!\n");
    r = maint({"mode", "0:1", "normal", "--yes"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "RAID mode changed from Mirror mode to Normal mode!\n");
    EXPECT_EQ(statusJson("0:1").value("raid_mode").toInt(), 0);
    r = maint({"size", "0:1", "max", "--yes"});
    EXPECT_EQ(r.exitCode, 1); // the mirror size exists in mirror mode only
    r = maint({"mode", "0:1", "mirror", "--yes"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // More output follows the first line, so only its start is compared.
    EXPECT_TRUE(r.out.startsWith("RAID mode changed from Normal mode to Mirror mode!\n"));
}

TEST_F(Ctl, RebuildOfADegradedMirrorAndItsRefusals)
{
    ASSERT_NO_FATAL_FAILURE(startSim(kOne));
    Outcome r = maint({"rebuild", "0:1", "--yes"});
    EXPECT_EQ(r.exitCode, 1); // a healthy mirror
    EXPECT_TRUE(r.err.contains("degraded mirror")) << r.err.toStdString();

    ASSERT_TRUE(sim.ctl({"pull", "0:1", "2"}));
    ASSERT_TRUE(sim.ctl({"insert", "0:1", "2"}));
    // Pulling and reinserting disk 2 leaves a degraded mirror, which status reports with exit 2.
    EXPECT_EQ(ctl({"status", "0:1", "--bus", bus()}).exitCode, 2);
    r = maint({"rebuild", "0:1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("give --yes"));
    r = maint({"rebuild", "0:1", "--yes"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject e = statusJson("0:1");
    EXPECT_EQ(e.value("operation").toObject().value("kind").toString(), "rebuild");
    // Once the rebuild runs, the exit code drops from 2 to 1, the code of a running operation.
    EXPECT_EQ(e.value("exit_code").toInt(), 1);

    // Busy: the other operations refuse as their dialogs do.
    r = maint({"size", "0:1", "max", "--yes"});
    EXPECT_EQ(r.err, "You can't extend the mirror size now!\n");
    r = maint({"config", "set", "0:1", "write_protect=on", "--yes"});
    EXPECT_EQ(r.err, "The configuration can't be updated now!\n");
    // none.bin does not exist, yet the busy message comes first, so the busy check runs before the
    // file is read.
    r = maint({"firmware", "0:1", dir.filePath("none.bin"), "--yes"});
    EXPECT_EQ(r.err, "You can't update firmware now!\n");
    r = maint({"compare", "start", "0:1"});
    EXPECT_EQ(r.err, "You can't compare HDDs now!\n");
}

TEST_F(Ctl, SizeLogsTheDialogsLine)
{
    ASSERT_NO_FATAL_FAILURE(startSim(kOne));
    const QJsonObject before = statusJson("0:1");
    // capacity_bytes / 512 gives blocks, and / 2048 gives MB, since 2048 blocks of 512 bytes make
    // 1,048,576 bytes. The integer divisions drop any partial MB.
    const qint64 currentMb =
        static_cast<qint64>(before.value("capacity_bytes").toDouble()) / 512 / 2048;
    // Asking for the current size changes nothing and exits 0.
    Outcome r = maint({"size", "0:1", QString::number(currentMb), "--yes"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Nothing changed...\n");
    // Without --shrink, a smaller size is refused.
    r = maint({"size", "0:1", QString::number(currentMb - 10), "--yes"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "The new size must be larger than the original size!\n");
    // 999999999 MB is more than the disks hold.
    r = maint({"size", "0:1", "999999999", "--yes"});
    EXPECT_EQ(r.err, "The new size is too large!\n");

    r = maint({"size", "0:1", QString::number(currentMb - 10), "--shrink", "--yes"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString line = QStringLiteral("Mirror size is changed from %1 MB to %2 MB.")
                             .arg(currentMb)
                             .arg(currentMb - 10);
    EXPECT_EQ(r.out, line + "\n");
    // Only the shrink given with --shrink is logged; the unchanged and refused requests before it
    // left no entry.
    EXPECT_EQ(logTexts(), QStringList{line});
    QFile file(logPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file's second line is the first entry after the header. Its characters at offsets 23 to
    // 28 form the address field: two digits for bus 0, then two for target 1.
    EXPECT_TRUE(file.readAll().split('\n').at(1).mid(23, 6) == " 0001 "); // bus 0, target 1
}

TEST_F(Ctl, ConfigGetAndSetAsTheDialogValidates)
{
    ASSERT_NO_FATAL_FAILURE(startSim(kOne));
    Outcome r = maint({"config", "get", "0:1"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("write_protect=off")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("rebuilding_rate="));

    // An invalid value and an unknown key are both usage errors.
    r = maint({"config", "set", "0:1", "write_protect=maybe", "--yes"});
    EXPECT_EQ(r.exitCode, 2);
    r = maint({"config", "set", "0:1", "turbo=on", "--yes"});
    EXPECT_EQ(r.exitCode, 2);
    r = maint({"config", "set", "0:2", "read_balance=on", "--yes"});
    EXPECT_EQ(r.exitCode, 1); // normal mode: the dialog does not show it
    EXPECT_TRUE(r.err.contains("mirror mode only"));

    // Two settings in one command give one success line and one log entry.
    r = maint({"config", "set", "0:1", "write_protect=on", "rebuilding_rate=fast", "--yes"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "The configurations are updated successfully.\n");
    EXPECT_EQ(logTexts(), QStringList{"The configuration is updated."});

    r = maint({"config", "get", "0:1", "--json"});
    const QJsonObject settings =
        QJsonDocument::fromJson(r.out.toUtf8()).object().value("settings").toObject();
    EXPECT_EQ(settings.value("write_protect").toString(), "on");
    EXPECT_EQ(settings.value("rebuilding_rate").toString(), "fast");
}

QByteArray firmwareImage(const char* id, const char* tag, const char* version, qsizetype size)
{
    // A zero-filled buffer of the given size, with id, tag and version written in by the builder.
    return th::test::FirmwareImageBuilder(static_cast<std::size_t>(size), '\0')
        .id(id)
        .tag(tag)
        .version(version)
        .bytes();
}

TEST_F(Ctl, FirmwareChecksTheFileUpdatesLogsAndNeverReboots)
{
    ASSERT_NO_FATAL_FAILURE(startSim(kOne));
    struct Case {
        QByteArray image;
        const char* error;
    };
    // 0x12000 is 73,728 bytes, so 0x12000 + 1 is one byte over the limit while 73000 bytes fit.
    // Each other row changes exactly one of "Q453", "RAID" and "140B", the values of the accepted
    // image.
    const Case bad[] = {
        {firmwareImage("Q453", "RAID", "140B", 0x12000 + 1), "Firmware size is too large!\n"},
        {firmwareImage("Q452", "RAID", "140B", 73000), "File ID not match!\n"},
        {firmwareImage("Q453", "DISK", "140B", 73000), "File ID not match!\n"},
        {firmwareImage("Q453", "RAID", "140R", 73000),
         "You can't update the worng version of Twin Harbor!\n"},
    };
    for (const Case& c : bad) {
        ASSERT_TRUE(writeFile(dir.filePath("fw.bin"), c.image));
        const Outcome r = maint({"firmware", "0:1", dir.filePath("fw.bin"), "--yes"});
        EXPECT_EQ(r.exitCode, 1);
        // The error must match the dialog's message exactly, newline included.
        EXPECT_EQ(r.err, QString::fromLatin1(c.error));
    }
    Outcome r = maint({"firmware", "0:1", dir.filePath("missing.bin"), "--yes"});
    EXPECT_EQ(r.err, "File open error!\n");

    ASSERT_TRUE(writeFile(dir.filePath("fw.bin"), firmwareImage("Q453", "RAID", "140B", 73000)));
    r = maint({"firmware", "0:1", dir.filePath("fw.bin")});
    EXPECT_EQ(r.exitCode, 1); // no terminal, no --yes
    r = maint({"firmware", "0:1", dir.filePath("fw.bin"), "--yes"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The update goes from the simulator's 139B to the image's 140B.
    EXPECT_TRUE(r.out.startsWith("Firmware update from 139B to 140B.\n")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Reboot the computer (or power cycle the enclosure)"));
    EXPECT_EQ(logTexts(), QStringList{"Firmware update from 139B to 140B."});
    // The simulator still runs: the tool asks for a reboot but never performs one.
    EXPECT_EQ(sim.state(), QProcess::Running);
}

TEST_F(Ctl, MaintenanceRefusesWhileTheDesktopProgramRunsUnlessForced)
{
    ASSERT_NO_FATAL_FAILURE(startSim(kOne));
    // The desktop program's single-instance socket, in the tool's runtime
    // directory.
    QLocalServer desktop;
    // A QLocalServer that never answers is enough at this name for the tool to refuse.
    ASSERT_TRUE(desktop.listen(dir.filePath("run/TwinHarborUtility")))
        << desktop.errorString().toStdString();
    Outcome r = maint({"compare", "start", "0:1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("desktop program is running")) << r.err.toStdString();
    // --force lets the command through despite the listener. The compare then running is why the
    // status read below gives exit 1.
    r = maint({"compare", "start", "0:1", "--force"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Reading is always allowed.
    EXPECT_EQ(ctl({"status", "0:1", "--bus", bus()}).exitCode, 1);
}

} // namespace
