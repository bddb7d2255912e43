// twinharborctl's command line on its own: what is accepted, and usage
// errors that stay one line whatever the arguments hold.
#include "ctl/ctl_command_line.h"

#include <gtest/gtest.h>

using th::ctl::parseCommandLine;

// parseCommandLine returns a result whose ok() and error() tell a parsed line from a usage error.
// The parsed line is reached through the arrow operator.
TEST(CtlCommandLine, AcceptedLinesCarryTheirCheckedArguments)
{
    const auto scan =
        parseCommandLine({"scan", "start", "0:4", "--disk", "2", "--continue-on-bad-sectors"});
    ASSERT_TRUE(scan.ok()) << scan.error().toStdString();
    EXPECT_EQ(scan->command, "scan");
    EXPECT_EQ(scan->action, "start");
    EXPECT_EQ(scan->arguments, QStringList{"0:4"});
    // Options that take a value are read with value(); flags are read with isSet().
    EXPECT_EQ(scan->value("disk"), "2");
    EXPECT_TRUE(scan->isSet("continue-on-bad-sectors"));

    const auto events =
        parseCommandLine({"events", "--since", "2026/01/02 03:04:05", "--enclosure", "0:4"});
    ASSERT_TRUE(events.ok()) << events.error().toStdString();
    // Both optional filters must be set before the lines below dereference them.
    ASSERT_TRUE(events->filter.since && events->filter.enclosure);
    EXPECT_EQ(events->filter.since->toString("yyyy-MM-dd hh:mm:ss"), "2026-01-02 03:04:05");
    // The address "0:4" is parsed into the pair (0, 4).
    EXPECT_EQ(*events->filter.enclosure, std::pair(0, 4));

    const auto config = parseCommandLine({"config", "set", "1:2", "fan_detection=on", "--yes"});
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config->arguments, (QStringList{"1:2", "fan_detection=on"}));

    // An empty line, help and version requests all parse, with their text in r->text. Only the
    // per-command "--help" form also keeps a command name.
    for (const QStringList& text : {QStringList{}, QStringList{"help"}, QStringList{"--version"},
                                    QStringList{"mode", "--help"}}) {
        const auto r = parseCommandLine(text);
        ASSERT_TRUE(r.ok());
        EXPECT_FALSE(r->text.isEmpty()) << text.join(' ').toStdString();
        EXPECT_TRUE(r->command.isEmpty() || text.contains("--help"));
    }
}

TEST(CtlCommandLine, UsageErrorsStayOneLineWhateverTheArgumentsHold)
{
    // Arguments with line ends used to split the error (fuzz_ctl_args checks
    // it): a usage error is one line on stderr.
    const struct {
        QStringList args;
        const char* error;
    } cases[] = {
        {{"bo\ngus"}, "unknown command bo gus"},
        {{"status", "0:1", "0:2\nX"}, "status: unexpected argument 0:2 X"},
        {{"status", "--bo\r\ngus"}, "Unknown option 'bo  gus'"},
        {{"events", "--since", "\x1b[2J"}, "--since needs 'YYYY/MM/DD HH:MM:SS', not  [2J"},
        {{"mode", "0:1", "jbod\n"}, "mode: normal or mirror, not jbod "},
        {{"rebuild", "a\n:1"}, "not an enclosure address: a :1 (H:T, e.g. 0:4)"},
        {{"rebuild", "0:16"}, "not an enclosure address: 0:16"},
        {{"config", "get", "0:1", "0:2"}, "config get: one ENCLOSURE"},
    };
    // The expected messages show each control character turned into a space: "bo\ngus" reads "bo
    // gus", and "\r\n" becomes two spaces. "0:16" is refused although its H:T form is right, so
    // the target's value is checked as well.
    for (const auto& c : cases) {
        const auto r = parseCommandLine(c.args);
        ASSERT_FALSE(r.ok()) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.error().contains(QString::fromUtf8(c.error))) << r.error().toStdString();
        // Every character below 0x20 is a control character, line ends included, so no character
        // of the message may fall below it.
        for (const QChar ch : r.error())
            EXPECT_GE(ch.unicode(), 0x20) << r.error().toStdString();
    }
}
