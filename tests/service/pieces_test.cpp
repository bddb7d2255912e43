// The service's pure pieces: options, event names, the log stream's lines
// and modes, the status line.
#include "service/event_names.h"
#include "service/journal.h"
#include "service/log_prompt.h"
#include "service/service_options.h"
#include "service/systemd_notifier.h"

#include <QHash>

#include <cstdio>
#include <set>

#include <gtest/gtest.h>

using namespace th::service;

namespace {

// The lookup answers from a fixed map instead of the process environment, and a name not in it
// gives an empty QString.
EnvironmentLookup environment(QHash<QString, QString> values)
{
    return [values](const char* name) { return values.value(QString::fromLatin1(name)); };
}

TEST(ServiceOptions, DefaultsComeFromTheEnvironment)
{
    const auto plain = parseServiceOptions({}, environment({}));
    ASSERT_TRUE(plain.ok()) << plain.error().toStdString();
    EXPECT_EQ(plain->logDirectory, "/var/lib/twinharbor");
    EXPECT_EQ(plain->bus.kind, th::BusChoice::Kind::SgIo);
    EXPECT_TRUE(plain->exec.isEmpty());

    // STATE_DIRECTORY may list several directories separated by colons; only the first,
    // /var/lib/a, is used, and TWINHARBOR_BUS "sim:PATH" chooses the simulator with PATH as its
    // socket.
    const auto systemd =
        parseServiceOptions({}, environment({{"STATE_DIRECTORY", "/var/lib/a:/var/lib/b"},
                                             {"TWINHARBOR_BUS", "sim:/run/x.sock"},
                                             {"TWINHARBOR_SETTINGS", "/etc/th.ini"}}));
    ASSERT_TRUE(systemd.ok());
    EXPECT_EQ(systemd->logDirectory, "/var/lib/a");
    EXPECT_EQ(systemd->bus.kind, th::BusChoice::Kind::Simulator);
    EXPECT_EQ(systemd->bus.socketPath, "/run/x.sock");
    EXPECT_EQ(systemd->settingsFile, "/etc/th.ini");

    // Command-line values win over the environment, both "--name value" and "--name=value" are
    // accepted, and a trailing slash is cut from the log directory.
    const auto given = parseServiceOptions(
        {"--log-dir", "/srv/log/", "--bus=sg", "--exec", "/usr/local/bin/page-me", "--settings",
         "s.ini"},
        environment({{"STATE_DIRECTORY", "/var/lib/a"}, {"TWINHARBOR_BUS", "sim:/x"}}));
    ASSERT_TRUE(given.ok());
    EXPECT_EQ(given->logDirectory, "/srv/log");
    EXPECT_EQ(given->bus.kind, th::BusChoice::Kind::SgIo);
    EXPECT_EQ(given->exec, "/usr/local/bin/page-me");
    EXPECT_EQ(given->settingsFile, "s.ini");
}

TEST(ServiceOptions, MetricsAddresses)
{
    EXPECT_FALSE(parseServiceOptions({}, environment({}))->metricsListen.has_value());
    // An empty --metrics-listen= gives an empty string, which differs from not giving the option
    // at all, while an empty --log-dir= is an error below.
    EXPECT_EQ(parseServiceOptions({"--metrics-listen="}, environment({}))->metricsListen, "");
    // Brackets around an IPv6 host are removed, and a colon with nothing before it leaves the host
    // empty.
    const auto v6 = parseListenAddress("[::1]:9587");
    ASSERT_TRUE(v6.ok());
    EXPECT_EQ(v6->host, "::1");
    EXPECT_EQ(v6->port, 9587);
    const auto any = parseListenAddress(":9100");
    ASSERT_TRUE(any.ok());
    EXPECT_TRUE(any->host.isEmpty());
}

TEST(ServiceOptions, HelpVersionAndBadInput)
{
    // Help and version come back as actions in a successful result, not as errors.
    EXPECT_EQ(parseServiceOptions({"--help"})->action, ServiceOptions::Action::Help);
    EXPECT_EQ(parseServiceOptions({"--version"})->action, ServiceOptions::Action::Version);
    struct Case {
        QStringList args;
        const char* error;
    };
    // Each error only has to contain the given text; a listen address without a colon and a port
    // above 65535 are both rejected with the same wording.
    const Case cases[] = {
        {{"--bogus"}, "unknown option 'bogus'"},
        {{"--bus"}, "missing value after '--bus'"},
        {{"--bus", "usb"}, "unknown bus \"usb\""},
        {{"--log-dir="}, "option --log-dir needs a value"},
        {{"--exec", "a", "--exec", "b"}, "option --exec given twice"},
        {{"extra"}, "unexpected argument extra"},
        {{"--metrics-listen", "9587"}, "is not ADDRESS:PORT"},
        {{"--metrics-listen", "127.0.0.1:99999"}, "is not ADDRESS:PORT"},
        // Arguments with line ends stay inside the one line (they split the
        // error before; fuzz_service_options checks it).
        {{"extra\nline"}, "unexpected argument extra line"},
        {{"--bo\ngus"}, "unknown option 'bo gus'"},
        {{"--bus", "usb\r\nX"}, "unknown bus \"usb  X\""},
        {{"--metrics-listen", "a\n:b"}, "metrics address \"a :b\""},
    };
    // Every error must stay on one line: each CR or LF in an argument becomes a space, so
    // "usb\r\nX" gives "usb  X" with two spaces.
    for (const Case& c : cases) {
        const auto result = parseServiceOptions(c.args, environment({}));
        ASSERT_FALSE(result.ok()) << c.args.join(' ').toStdString();
        EXPECT_TRUE(result.error().contains(QString::fromUtf8(c.error)))
            << result.error().toStdString();
        EXPECT_FALSE(result.error().contains('\n'));
        EXPECT_FALSE(result.error().contains('\r'));
    }
}

TEST(EventNames, EveryEventTextHasItsStableName)
{
    const QString disk = "HITACHI HDS722516VLAT80 V34O 153.4 GB";
    struct Case {
        QString text;
        const char* name;
        Priority priority;
    };
    // Two wordings each map to rebuild-started and service-stopped, per-disk state lines become
    // status-summary, and text that matches nothing is "other" at Info.
    const Case cases[] = {
        {"HDD1 was inserted: " + disk, "disk-inserted", Priority::Notice},
        {"HDD2 failed or stopped: " + disk, "disk-failed", Priority::Critical},
        {"HDD2 was removed: " + disk, "disk-removed", Priority::Warning},
        {"Bad sectors on HDD1: " + disk, "bad-sectors", Priority::Warning},
        {"HDD2 has bad sector at LBA 4711.", "bad-sector-found", Priority::Warning},
        {"RAID mode changed from Mirror mode to Normal mode!", "raid-mode-changed",
         Priority::Notice},
        {"Rebuilding from HDD1 to HDD2.", "rebuild-started", Priority::Notice},
        {"Rebuilding started.", "rebuild-started", Priority::Notice},
        {"30% rebuilt.", "rebuild-progress", Priority::Info},
        {"Rebuilding completed.", "rebuild-completed", Priority::Info},
        {"Compare started.", "compare-started", Priority::Info},
        {"100% compared.", "compare-progress", Priority::Info},
        {"HDDs compare completed.", "compare-completed", Priority::Info},
        {"HDDs compare stopped.", "compare-stopped", Priority::Notice},
        {"HDD2 scan started.", "scan-started", Priority::Info},
        {"HDD1 40% scanned.", "scan-progress", Priority::Info},
        {"HDD1 scan completed.", "scan-completed", Priority::Info},
        {"HDD2 scan stopped.", "scan-stopped", Priority::Notice},
        {"Fan3 failed.", "fan-failed", Priority::Error},
        {"HDD1 over heat.", "over-heat", Priority::Critical},
        {"HDD2 temperature sensor error.", "temperature-sensor-error", Priority::Error},
        {"Twin Harbor Utility version 1.00 started.", "service-started", Priority::Info},
        {"Twin Harbor Utility version 1.00 closed by OS.", "service-stopped", Priority::Info},
        {"Twin Harbor Utility version 1.00 closed.", "service-stopped", Priority::Info},
        // A device text that imitates another event stays what it is.
        {"HDD1 was removed: Fan1 failed.", "disk-removed", Priority::Warning},
        {"HDD1 is OK. (" + disk + ")", "status-summary", Priority::Info},
        {"HDD2 does not exist.", "status-summary", Priority::Info},
        {"Something else", "other", Priority::Info},
    };
    for (const Case& c : cases) {
        const EventKind kind = classifyEventText(c.text);
        // EventKind's name is a C string, so it is compared by content with STREQ.
        EXPECT_STREQ(kind.name, c.name) << c.text.toStdString();
        EXPECT_EQ(kind.priority, c.priority) << c.text.toStdString();
    }
    // Putting every kind's name in a set shrinks it on any repeat, so equal sizes prove the names
    // are unique.
    std::set<std::string> names;
    for (const EventKind& kind : enclosureEventKinds())
        names.insert(kind.name);
    EXPECT_EQ(names.size(), enclosureEventKinds().size()) << "names are unique";
}

// Runs one JournalWriter over an in-memory stream and returns exactly what it wrote.
std::string written(JournalMode mode, const LogRecord& record)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    {
        // The writer lives in its own block so it is gone before the stream is closed.
        JournalWriter writer(mode, stream);
        writer.write(record);
    }
    // open_memstream fills buffer and size only on flush or close, and the buffer must then be
    // released with free.
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

TEST(Journal, LinesCarryPrioritiesOnlyUnderTheJournal)
{
    // The plain line is bus, " - ", target and text: 0 and 2 give "0 - 2: HDD2 was removed: X".
    const LogRecord removed{classifyEventText("HDD2 was removed: X"), "HDD2 was removed: X", 0, 2};
    EXPECT_EQ(written(JournalMode::Plain, removed), "0 - 2: HDD2 was removed: X\n");
    // Under stderr the line starts with the syslog priority number, 4 for a warning and 6 for info
    // below; a record without a disk has no bus and target part, and CR LF turn into two spaces.
    EXPECT_EQ(written(JournalMode::StderrPrefixed, removed), "<4>0 - 2: HDD2 was removed: X\n");
    const LogRecord program{events::kServiceStarted, "Started.\r\nTwice"};
    EXPECT_EQ(written(JournalMode::StderrPrefixed, program), "<6>Started.  Twice\n");

    // An empty first argument gives plain lines even with true; a non-empty one gives prefixed
    // lines, or native journal output when the second argument is true.
    EXPECT_EQ(detectJournalMode("", true), JournalMode::Plain);
    EXPECT_EQ(detectJournalMode("8:123", false), JournalMode::StderrPrefixed);
    EXPECT_EQ(detectJournalMode("8:123", true), JournalMode::Native);
}

// Message boxes go to the writer without their titles: error prints at priority 3, confirm prints
// at 4 and is declined, and an Ok-only warning prints at 4 and answers Ok.
TEST(LogPrompt, MessageBoxesBecomeLinesAndQuestionsAreDeclined)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    {
        JournalWriter writer(JournalMode::StderrPrefixed, stream);
        LogPrompt prompt(writer);
        prompt.error("Twin Harbor not found!", "Twin Harbor");
        EXPECT_FALSE(prompt.confirm("Are you sure?", "Twin Harbor"));
        // Each CR and LF of the text becomes a space, so "\r\n\r\n" turns into four spaces.
        EXPECT_EQ(prompt.ask("Host: 0, Target: 2\r\n\r\nPlease move Disk2 to Disk1!", "WARNING",
                             th::PromptIcon::Warning, th::PromptButtons::Ok),
                  th::PromptAnswer::Ok);
        prompt.error("RqType=1, Error=10061", "Send Email Error!");
    }
    std::fclose(stream);
    const std::string text(buffer, size);
    std::free(buffer);
    EXPECT_EQ(text, "<3>Twin Harbor not found!\n"
                    "<4>Are you sure?\n"
                    "<4>Host: 0, Target: 2    Please move Disk2 to Disk1!\n"
                    "<3>RqType=1, Error=10061\n");
    // promptKind names a prompt's event kind from its title and icon.
    EXPECT_STREQ(promptKind("WARNING", th::PromptIcon::Warning).name, "arrangement-warning");
    EXPECT_STREQ(promptKind("Send Email Error!", th::PromptIcon::Error).name, "mail-failed");
}

// Each int stands for one enclosure's state; an all-1 list says "OK", 5 counts as a warning, other
// states are counted per kind with plural words above one, and true adds "paused: ".
TEST(StatusLine, SaysHowManyAndWhatIsWrong)
{
    EXPECT_EQ(statusSummaryLine({}, false), "no enclosure");
    EXPECT_EQ(statusSummaryLine({1}, false), "1 enclosure, OK");
    EXPECT_EQ(statusSummaryLine({1, 5, 1}, false), "3 enclosures, 1 warning");
    EXPECT_EQ(statusSummaryLine({2, 4, 5, 5, -1}, true),
              "paused: 5 enclosures, 1 error, 1 single disk, 2 warnings, 1 busy");
}

} // namespace
