/*
 * Checks parseCommandLine against a table of argument lists, each row giving the action, bus,
 * settings file and error text the parse must produce, and checks that effectiveSettingsFile
 * prefers an explicit path over the environment variable. Both "--name value" and "--name=value"
 * forms are accepted in either order. --help given after --version still yields Help. Unknown
 * options, stray arguments, empty values and repeated options all give Action::Error with a
 * message naming the fault.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

using namespace th;
using Action = CommandLine::Action;

namespace {

// One table row. An empty errorContains means the parse must leave error empty; otherwise error
// must contain that text.
struct Case {
    QStringList args;
    Action action;
    QString bus;
    QString settings;
    QString errorContains;
};

class CommandLineCases : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLineCases, Parses)
{
    const Case& c = GetParam();
    const CommandLine result = parseCommandLine(c.args);
    // The joined arguments go into the failure message, so a failing row can be told apart from
    // the others.
    EXPECT_EQ(result.action, c.action) << c.args.join(' ').toStdString();
    EXPECT_EQ(result.bus, c.bus);
    EXPECT_EQ(result.settingsFile, c.settings);
    if (c.errorContains.isEmpty())
        EXPECT_TRUE(result.error.isEmpty()) << result.error.toStdString();
    else
        EXPECT_TRUE(result.error.contains(c.errorContains)) << result.error.toStdString();
}

// The repeated --bus row still expects bus "sg" next to the error, so a duplicate keeps the value
// already parsed. The "--busy" row shows an option is matched whole, not by its "--bus" prefix.
INSTANTIATE_TEST_SUITE_P(
    All, CommandLineCases,
    ::testing::Values(Case{{}, Action::Run, {}, {}, {}},
                      Case{{"--bus", "sim:/tmp/s.sock"}, Action::Run, "sim:/tmp/s.sock", {}, {}},
                      Case{{"--bus=sg", "--settings=/x/y.ini"}, Action::Run, "sg", "/x/y.ini", {}},
                      Case{{"--settings", "a.ini", "--bus", "sg"}, Action::Run, "sg", "a.ini", {}},
                      Case{{"--help"}, Action::Help, {}, {}, {}},
                      Case{{"--bus", "sg", "--version"}, Action::Version, "sg", {}, {}},
                      Case{{"--version", "--help"}, Action::Help, {}, {}, {}},
                      // Everything else is refused with a message naming the fault.
                      Case{{"--bogus"}, Action::Error, {}, {}, "unknown option --bogus"},
                      Case{{"-h"}, Action::Error, {}, {}, "unknown option -h"},
                      Case{{"extra"}, Action::Error, {}, {}, "unexpected argument extra"},
                      Case{{"--bus"}, Action::Error, {}, {}, "--bus needs a value"},
                      Case{{"--bus="}, Action::Error, {}, {}, "--bus needs a value"},
                      Case{{"--settings"}, Action::Error, {}, {}, "--settings needs a value"},
                      Case{{"--bus", "sg", "--bus", "sg"}, Action::Error, "sg", {}, "given twice"},
                      Case{{"--busy"}, Action::Error, {}, {}, "unknown option --busy"}));

// Changes the process environment and unsets the variable at the end. The last check shows that
// with neither a path nor the variable the result is an empty string, with no further default.
TEST(CommandLine, SettingsFileFallsBackToTheEnvironment)
{
    qputenv(kSettingsEnvironmentVariable, "/env/settings.ini");
    EXPECT_EQ(effectiveSettingsFile({}), "/env/settings.ini");
    EXPECT_EQ(effectiveSettingsFile("/cli.ini"), "/cli.ini");
    qunsetenv(kSettingsEnvironmentVariable);
    EXPECT_EQ(effectiveSettingsFile({}), "");
}

} // namespace
