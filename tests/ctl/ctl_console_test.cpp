// The questions of destructive commands on a terminal: each is asked with
// the dialogs' own words, and anything but yes leaves the enclosure alone.
#include "ctl/ctl_app.h"
#include "support/sim_process.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

/// A terminal that answers from a script and records what was shown.
struct ScriptedTerminal {
    // Answers are used front to back, one per question.
    QStringList answers;
    QString shown;
    QString errors;

    th::ctl::Console console()
    {
        th::ctl::Console c;
        c.out = [this](const QString& text) { shown += text; };
        c.err = [this](const QString& text) { errors += text; };
        // Always reporting a terminal makes the tool ask its questions instead of demanding --yes.
        c.interactive = []() { return true; };
        // Once the script runs out, readLine gives a null string, which the tool reads as end of
        // input.
        c.readLine = [this]() { return answers.isEmpty() ? QString() : answers.takeFirst(); };
        return c;
    }
};

class CtlTerminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // A single enclosure at 0:1, with every setting left to the simulator's defaults.
        ASSERT_TRUE(sim.start(R"({"adapters": ["sim-bus"], "devices": [{"ha": 0, "target": 1}]})"));
        // No desktop program here: a private runtime directory.
        ASSERT_TRUE(QDir(dir.path()).mkpath("run"));
        // The owner-only runtime directory holds no desktop program's socket, so maintenance
        // commands are not refused for that reason.
        ASSERT_TRUE(QFile::setPermissions(dir.filePath("run"),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", dir.filePath("run").toUtf8());
        // TMPDIR also points into the temporary directory, so anything the tool leaves there is
        // removed along with it.
        qputenv("TMPDIR", dir.path().toUtf8());
    }
    QString socket() const { return dir.filePath("sim.sock"); }

    int run(ScriptedTerminal& terminal, QStringList args)
    {
        // Every run talks to this simulator and logs into the temporary directory.
        args << "--bus"
             << "sim:" + socket() << "--log-dir" << dir.path();
        return th::ctl::runCtl(args, terminal.console());
    }

    QString operation()
    {
        ScriptedTerminal t;
        // A fresh terminal without --log-dir, so reading the status leaves the tested terminal's
        // text and the log alone.
        th::ctl::runCtl({"status", "0:1", "--json", "--bus", "sim:" + socket()}, t.console());
        const QJsonObject e = QJsonDocument::fromJson(t.shown.toUtf8())
                                  .object()
                                  .value("enclosures")
                                  .toArray()
                                  .at(0)
                                  .toObject();
        // Gives an empty string when there is no operation object, because lookups on a missing
        // JSON value yield empty objects and strings.
        return e.value("operation").toObject().value("kind").toString();
    }

    QTemporaryDir dir;
    // Declared after dir, so dir already exists when socket() builds the path, and the simulator
    // is destroyed before the directory is removed.
    th::test::SimulatorProcess sim{socket()};
};

TEST_F(CtlTerminal, RebuildAsksBothQuestionsAndStopsAtTheFirstNo)
{
    // Pulling and reinserting disk 2 leaves 0:1 a degraded mirror, which is the state rebuild
    // needs.
    ASSERT_TRUE(sim.ctl({"pull", "0:1", "2"}));
    ASSERT_TRUE(sim.ctl({"insert", "0:1", "2"}));

    ScriptedTerminal declined;
    declined.answers = {"y", "n"};
    // The first question is accepted and the second declined. Both questions are shown, the tool
    // exits 1, and no operation starts.
    EXPECT_EQ(run(declined, {"rebuild", "0:1"}), 1);
    EXPECT_EQ(declined.shown, "Are you sure to start rebuilding from Disk1 to Disk2? [y/N] "
                              "ALL DATA ON DISK2 WILL BE DESTROYED!!! [y/N] ");
    EXPECT_EQ(operation(), "");

    ScriptedTerminal silent; // end of input counts as no
    // With no answers at all, the first question already counts as no, so no rebuild starts.
    EXPECT_EQ(run(silent, {"rebuild", "0:1"}), 1);
    EXPECT_EQ(operation(), "");

    ScriptedTerminal accepted;
    // Both "yes" and "Y" are taken as yes.
    accepted.answers = {"yes", "Y"};
    EXPECT_EQ(run(accepted, {"rebuild", "0:1"}), 0) << accepted.errors.toStdString();
    EXPECT_TRUE(accepted.shown.endsWith("Rebuilding started on 0:1.\n"));
    EXPECT_EQ(operation(), "rebuild");
}

TEST_F(CtlTerminal, ShrinkingAsksTheDialogsTwoQuestions)
{
    ScriptedTerminal t;
    t.answers = {"y", "n"};
    // 1000 MB is below the mirror's size, so --shrink is required. Both warnings are shown before
    // the 'n' stops the change.
    EXPECT_EQ(run(t, {"size", "0:1", "1000", "--shrink"}), 1);
    EXPECT_EQ(t.shown,
              "The new size is smaller than the original size! This may cause data lost. Please "
              "backup your data first. Click 'Yes' at your own risk! [y/N] You will change the "
              "mirror size from 157066 MB to 1000 MB. Are you sure? [y/N] ");
    // A declined change writes no log file.
    EXPECT_FALSE(QFile::exists(dir.filePath("TwinHarbor.Log")));
}

TEST_F(CtlTerminal, ModeToMirrorOffersTheRebuild)
{
    ScriptedTerminal toNormal;
    toNormal.answers = {"y"};
    // Switching to normal first makes the later switch to mirror a real change.
    ASSERT_EQ(run(toNormal, {"mode", "0:1", "normal"}), 0) << toNormal.errors.toStdString();
    ScriptedTerminal toMirror;
    toMirror.answers = {"y", "n"};
    // Declining the rebuild still exits 0, because the mode change has already happened. The tool
    // then prints the command that starts the rebuild later.
    EXPECT_EQ(run(toMirror, {"mode", "0:1", "mirror"}), 0) << toMirror.errors.toStdString();
    EXPECT_EQ(toMirror.shown,
              "Please backup your data on the RAID before you change it. Change the RAID mode "
              "now? [y/N] RAID mode changed from Normal mode to Mirror mode!\n"
              "The new RAID mode is mirror mode. Do you want to rebuild now? [y/N] "
              "To rebuild the mirror: twinharborctl rebuild 0:1\n");
}

} // namespace
