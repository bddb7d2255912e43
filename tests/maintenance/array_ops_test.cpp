/*
 * Drives the maintenance controller's array operations (change RAID mode, extend mirror size,
 * start rebuild) and its menus through the ControllerTest fixture. Each test first scripts what
 * will happen: the enclosure entry to act on, callbacks given to onDialog that operate the dialog
 * the next call opens, and the prompt messages in the order they must appear. It then calls one
 * controller method and checks the vendor control commands recorded on the bus, the entry's
 * pending action, the host calls and the log lines. Failures are provoked by adding a control
 * subfunction to the enclosure's failing set.
 */
#include "controller_fixture.h"

#include "maintenance/ui/array_dialogs.h"
#include "maintenance/ui/radio_group.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>

namespace th::test {
namespace {

const QString kChangeMode = QStringLiteral("Change Mode");
const QString kExtend = QStringLiteral("Extend Mirror Size");

// ---- Change RAID mode -----------------------------------------------------------

class ChangeModeTest : public ControllerTest {
protected:
    /// Picks the mode and presses OK.
    void chooseMode(int mode)
    {
        // Button indices of the mode group follow its item list: 0 for Normal mode, 1 for Mirror
        // mode.
        onDialog([mode](QDialog& d) {
            child<RadioGroup>(d, "rgRaidMode")->button(mode)->click();
            child<QPushButton>(d, "OKBtn")->click();
        });
    }
    // The backup question comes before the mode is sent; answering No sends nothing.
    void expectBackupQuestion(PromptAnswer answer)
    {
        prompt.expectQuestion(
            "Please backup your data on the RAID before you change it. Change the "
            "RAID mode now?",
            kChangeMode, answer);
    }
    // All vendor control commands recorded, whatever their subfunction.
    std::vector<RecordedSrb> modeCommands() const { return sent(scsi::kVendorControl); }
};

// Moving from Normal to Mirror with both disks present asks to rebuild, and Yes leaves the
// start-rebuild action pending while only the one mode command is sent.
TEST_F(ChangeModeTest, OffersTwoModesWithHdd1AsTheFixedPrimary)
{
    setEntry(EntryBuilder().disks(1, 1).mode(0));
    onDialog([](QDialog& d) {
        auto* modes = child<RadioGroup>(d, "rgRaidMode");
        EXPECT_EQ(modes->items(), (QStringList{"Normal mode", "Mirror mode"}));
        EXPECT_EQ(modes->itemIndex(), 0);
        auto* primary = child<RadioGroup>(d, "rgPrimaryDisk");
        EXPECT_EQ(primary->itemIndex(), 0);
        // HDD1 is preselected at index 0 and the group is disabled, so the primary cannot be
        // changed.
        EXPECT_FALSE(primary->isEnabled());
        EXPECT_EQ(d.windowTitle(), "Change RAID Mode");
        child<RadioGroup>(d, "rgRaidMode")->button(1)->click();
        child<QPushButton>(d, "OKBtn")->click();
    });
    expectBackupQuestion(PromptAnswer::Yes);
    prompt.expectInformation("RAID mode changed from Normal mode to Mirror mode!", kChangeMode);
    prompt.expectQuestion("The new RAID mode is mirror mode. Do you want to rebuild now?",
                          kChangeMode, PromptAnswer::Yes);
    controller.changeRaidMode();

    const auto cmds = modeCommands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].cdb, (std::vector<std::uint8_t>{0x38, 0, 0xF1, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(entry().pendingAction, kPendingStartRebuild);
}

// With HDD2 absent, as in disks(1, 0), the rebuild question is not asked and no action is left
// pending.
TEST_F(ChangeModeTest, MirrorWithHdd2MissingIsSentWithoutTheRebuildQuestion)
{
    setEntry(EntryBuilder().disks(1, 0).mode(0));
    chooseMode(1);
    expectBackupQuestion(PromptAnswer::Yes);
    prompt.expectInformation("RAID mode changed from Normal mode to Mirror mode!", kChangeMode);
    controller.changeRaidMode();
    EXPECT_EQ(modeCommands().size(), 1u);
    EXPECT_EQ(entry().pendingAction, kPendingNone);
}

TEST_F(ChangeModeTest, DecliningTheRebuildLeavesNoPendingAction)
{
    setEntry(EntryBuilder().disks(1, 1).mode(0));
    chooseMode(1);
    expectBackupQuestion(PromptAnswer::Yes);
    prompt.expectInformation("RAID mode changed from Normal mode to Mirror mode!", kChangeMode);
    prompt.expectQuestion("The new RAID mode is mirror mode. Do you want to rebuild now?",
                          kChangeMode, PromptAnswer::No);
    controller.changeRaidMode();
    EXPECT_EQ(entry().pendingAction, kPendingNone);
}

// Mode 1 preselects Mirror mode, so pressing OK unchanged reaches the warning and no command.
TEST_F(ChangeModeTest, TheActiveModeIsRefusedAndNothingIsSent)
{
    setEntry(EntryBuilder().disks(1, 1).mode(1));
    onDialog([](QDialog& d) { child<QPushButton>(d, "OKBtn")->click(); });
    prompt.expect({"You did not change the RAID mode!", kChangeMode, PromptIcon::Warning,
                   PromptButtons::Ok, PromptAnswer::Ok});
    controller.changeRaidMode();
    EXPECT_TRUE(modeCommands().empty());
}

// For modes 2 to 4 no button is preselected and the old mode has no name, so the message begins
// with a space; the third command carries 0 in the byte the Mirror test set to 1.
TEST_F(ChangeModeTest, ModesTwoToFourPreselectNothingAndNameNoOldMode)
{
    for (std::uint8_t mode : {2, 3, 4}) {
        setEntry(EntryBuilder().disks(1, 1).mode(mode));
        onDialog([](QDialog& d) {
            EXPECT_EQ(child<RadioGroup>(d, "rgRaidMode")->itemIndex(), -1);
            child<RadioGroup>(d, "rgRaidMode")->button(0)->click();
            child<QPushButton>(d, "OKBtn")->click();
        });
        expectBackupQuestion(PromptAnswer::Yes);
        prompt.expectInformation(" to Normal mode!", kChangeMode);
        controller.changeRaidMode();
    }
    const auto cmds = modeCommands();
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(cmds[2].cdb, (std::vector<std::uint8_t>{0x38, 0, 0xF1, 0, 0, 0, 0, 0, 0, 0}));
}

// Answering No to the backup question returns to the dialog instead of closing it; only Cancel
// closes it.
TEST_F(ChangeModeTest, NoAtTheBackupQuestionKeepsTheDialogOpen)
{
    setEntry(EntryBuilder().disks(1, 1).mode(1));
    onDialog([](QDialog& d) {
        child<RadioGroup>(d, "rgRaidMode")->button(0)->click();
        child<QPushButton>(d, "OKBtn")->click();
        EXPECT_TRUE(d.isVisible());
        child<QPushButton>(d, "CancelBtn")->click();
        EXPECT_FALSE(d.isVisible());
    });
    expectBackupQuestion(PromptAnswer::No);
    controller.changeRaidMode();
    EXPECT_TRUE(modeCommands().empty());
}

// The set-mode subfunction fails on the enclosure, so an error replaces the success message and no
// action is pending.
TEST_F(ChangeModeTest, AFailedCommandIsReported)
{
    setEntry(EntryBuilder().disks(1, 1).mode(1));
    enc.failingSubfunctions.insert(control::kSetMode);
    chooseMode(0);
    expectBackupQuestion(PromptAnswer::Yes);
    prompt.expectError("Change RAID mode failed!", kChangeMode);
    controller.changeRaidMode();
    EXPECT_EQ(entry().pendingAction, kPendingNone);
}

// ---- Extend mirror size -----------------------------------------------------------

class ExtendSizeTest : public ControllerTest {
protected:
    // The dialog's figures follow from these values: an array capacity of 2048 × 500 + 100 shows
    // as 500, and the maximum, 240000, comes from the smaller disk, 8201 + 2048 × 240000.
    ExtendSizeTest()
    {
        setEntry(EntryBuilder()
                     .disks(1, 1)
                     .mode(1)
                     .arrayCapacity(2048u * 500 + 100)
                     .capacities(8201 + 2048u * 250000, 8201 + 2048u * 240000));
    }
    static void type(QDialog& d, const QString& text)
    {
        child<QLineEdit>(d, "edNewSize")->setText(text);
    }
    // Sends Return straight to the size field, the way a user confirms from the keyboard.
    static void pressEnter(QDialog& d)
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(child<QLineEdit>(d, "edNewSize"), &press);
    }
    // A real press and release at the button's centre carry keyboard modifiers, unlike click(), so
    // the dialog can tell a Ctrl-click from a plain one.
    static void mousePressOk(QDialog& d, Qt::KeyboardModifiers modifiers)
    {
        QPushButton* ok = child<QPushButton>(d, "OKBtn");
        const QPointF at(ok->width() / 2.0, ok->height() / 2.0);
        QMouseEvent press(QEvent::MouseButtonPress, at, ok->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(ok, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, ok->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, modifiers);
        QCoreApplication::sendEvent(ok, &release);
    }
    // Keeps only the vendor control commands whose third CDB byte is the mirror-size subfunction,
    // dropping any others the operation sends.
    std::vector<RecordedSrb> sizeCommands() const
    {
        std::vector<RecordedSrb> out;
        for (const auto& srb : sent(scsi::kVendorControl))
            if (srb.cdb[2] == control::kMirrorSize)
                out.push_back(srb);
        return out;
    }
};

// Growing from 500 to 1000 asks one Yes/No/Cancel question, sends one command with its data block,
// and writes one log line with the same text as the message.
TEST_F(ExtendSizeTest, ShowsTheSizesAndSendsTheNewSizeInBlocks)
{
    onDialog([](QDialog& d) {
        EXPECT_EQ(child<QLabel>(d, "stCurrentSize")->text(), "500");
        EXPECT_EQ(child<QLabel>(d, "stMaxSize")->text(), "240000");
        EXPECT_EQ(child<QLineEdit>(d, "edNewSize")->text(), "500");
        type(d, "1000");
        pressEnter(d);
    });
    prompt.expectQuestion("Are you sure to extend the mirror size?", kExtend, PromptAnswer::Yes,
                          PromptButtons::YesNoCancel);
    prompt.expectInformation("Mirror size is changed from 500 MB to 1000 MB.", kExtend);
    controller.changeMirrorSize();

    const auto cmds = sizeCommands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].cdb, (std::vector<std::uint8_t>{0x38, 0, 0xFD, 0, 0, 0, 0, 0, 16, 0}));
    const std::vector<std::uint8_t> block(cmds[0].dataOut.begin(), cmds[0].dataOut.end());
    EXPECT_EQ(block, (std::vector<std::uint8_t>{0xFD, 0x01, 0x00, 0x0F, 0xA0, 0x64, 0x02, 0x00,
                                                0x00, 0x1F, 0x40, 0x00, 0x02, 0x00, 0x00, 0x00}));
    EXPECT_EQ(log.lines,
              (std::vector<LogLine>{{0, 3, "Mirror size is changed from 500 MB to 1000 MB."}}));
}

// Enter on the prefilled current size, 500, only shows an information message: no command and no
// log line.
TEST_F(ExtendSizeTest, UnchangedSizeClosesWithoutSending)
{
    onDialog(pressEnter);
    prompt.expectInformation("Nothing changed...", kExtend);
    controller.changeMirrorSize();
    EXPECT_TRUE(sizeCommands().empty());
    EXPECT_TRUE(log.lines.empty());
}

// Traces the prompts in order: Enter and a plain click both refuse 400 outright; the first
// Ctrl-click stops at No on the risk question; the second passes it but stops at No on the
// confirmation; the third answers Yes to both, sends, and closes.
TEST_F(ExtendSizeTest, EnterNeverShrinksButACtrlClickAsksTwice)
{
    onDialog([](QDialog& d) {
        type(d, "400");
        pressEnter(d);
        EXPECT_TRUE(d.isVisible());
        mousePressOk(d, Qt::NoModifier);
        EXPECT_TRUE(d.isVisible());
        mousePressOk(d, Qt::ControlModifier); // No at the first question
        EXPECT_TRUE(d.isVisible());
        mousePressOk(d, Qt::ControlModifier); // No at the second
        EXPECT_TRUE(d.isVisible());
        mousePressOk(d, Qt::ControlModifier);
        EXPECT_FALSE(d.isVisible());
    });
    const QString refused = "The new size must be larger than the original size!";
    const QString risk =
        "The new size is smaller than the original size! This may cause data lost. "
        "Please backup your data first. Click 'Yes' at your own risk!";
    const QString sure = "You will change the mirror size from 500 MB to 400 MB. Are you sure?";
    prompt.expectError(refused, "Invaild Size");
    prompt.expectError(refused, "Invaild Size");
    prompt.expectQuestion(risk, "Change Mirror Size", PromptAnswer::No);
    prompt.expectQuestion(risk, "Change Mirror Size", PromptAnswer::Yes);
    prompt.expectQuestion(sure, "Change Mirror Size", PromptAnswer::No);
    prompt.expectQuestion(risk, "Change Mirror Size", PromptAnswer::Yes);
    prompt.expectQuestion(sure, "Change Mirror Size", PromptAnswer::Yes);
    prompt.expectInformation("Mirror size is changed from 500 MB to 400 MB.", kExtend);
    controller.changeMirrorSize();
    ASSERT_EQ(sizeCommands().size(), 1u);
}

// The first dialog's Ctrl-click is answered No and the dialog cancelled; in the second dialog
// Enter on the same 400 gets the plain refusal, so nothing from the first dialog carries over.
TEST_F(ExtendSizeTest, ShrinkPermissionDoesNotOutliveTheDialog)
{
    onDialog([](QDialog& d) {
        type(d, "400");
        mousePressOk(d, Qt::ControlModifier);
        child<QPushButton>(d, "CancelBtn")->click();
    });
    onDialog([](QDialog& d) {
        type(d, "400");
        pressEnter(d);
        child<QPushButton>(d, "CancelBtn")->click();
    });
    const QString risk =
        "The new size is smaller than the original size! This may cause data lost. "
        "Please backup your data first. Click 'Yes' at your own risk!";
    prompt.expectQuestion(risk, "Change Mirror Size", PromptAnswer::No);
    prompt.expectError("The new size must be larger than the original size!", "Invaild Size");
    controller.changeMirrorSize();
    controller.changeMirrorSize();
    EXPECT_TRUE(sizeCommands().empty());
}

// Empty text, a size one above the 240000 maximum, and the Max button's fill are tried in one
// dialog; Cancel at the confirmation keeps it open and No closes it.
TEST_F(ExtendSizeTest, ValidationMessages)
{
    onDialog([](QDialog& d) {
        type(d, "");
        pressEnter(d);
        type(d, "240001");
        pressEnter(d);
        child<QPushButton>(d, "MaxButton")->click();
        EXPECT_EQ(child<QLineEdit>(d, "edNewSize")->text(), "240000");
        pressEnter(d); // Cancel at the question: stays open
        EXPECT_TRUE(d.isVisible());
        pressEnter(d); // No: closes without sending
        EXPECT_FALSE(d.isVisible());
    });
    prompt.expectError("Please enter the new size!", "Invalid Size");
    prompt.expectError("The new size is too large!", "Invaild Size");
    prompt.expectQuestion("Are you sure to extend the mirror size?", kExtend, PromptAnswer::Cancel,
                          PromptButtons::YesNoCancel);
    prompt.expectQuestion("Are you sure to extend the mirror size?", kExtend, PromptAnswer::No,
                          PromptButtons::YesNoCancel);
    controller.changeMirrorSize();
    EXPECT_TRUE(sizeCommands().empty());
}

// Keys are sent with their text only, so the field alone decides what is kept: letters, a minus
// and a space are dropped, and an insert mixing digits and a letter is rejected entirely.
TEST_F(ExtendSizeTest, OnlyDigitsAreTyped)
{
    onDialog([](QDialog& d) {
        auto* edit = child<QLineEdit>(d, "edNewSize");
        EXPECT_EQ(edit->maxLength(), 9);
        edit->clear();
        for (const char* key : {"1", "a", "2", "-", " ", "3"}) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromLatin1(key));
            QCoreApplication::sendEvent(edit, &press);
        }
        EXPECT_EQ(edit->text(), "123");
        edit->insert("4x5"); // a paste of non-digits is refused whole
        EXPECT_EQ(edit->text(), "123");
        child<QPushButton>(d, "CancelBtn")->click();
    });
    controller.changeMirrorSize();
}

// Three stops in turn on one fixture: progress value 1 refuses at once, disk pages of 2 and 0 draw
// the missing-disk error, and a failing mirror-size command errors after the dialog; none writes a
// log line.
TEST_F(ExtendSizeTest, RefusalsAndFailure)
{
    enc.progress[1] = 1;
    prompt.expectError("You can't extend the mirror size now!", kExtend);
    controller.changeMirrorSize();

    enc.progress[1] = 0;
    entry().cache.hdd1Page[1] = 2;
    entry().cache.hdd2Page[1] = 0;
    prompt.expectError("No HDD exists.", kExtend);
    controller.changeMirrorSize();

    entry().cache.hdd2Page[1] = 1;
    enc.failingSubfunctions.insert(control::kMirrorSize);
    onDialog([](QDialog& d) {
        EXPECT_EQ(child<QLabel>(d, "stMaxSize")->text(), "240000");
        type(d, "600");
        pressEnter(d);
    });
    prompt.expectQuestion("Are you sure to extend the mirror size?", kExtend, PromptAnswer::Yes,
                          PromptButtons::YesNoCancel);
    prompt.expectError("Extend mirror size failed!", kExtend);
    controller.changeMirrorSize();
    EXPECT_TRUE(log.lines.empty());
}

// ---- Start rebuild -------------------------------------------------------------------

class StartRebuildTest : public ControllerTest {
protected:
    // The second question is scripted only when the first is answered Yes, since the controller
    // asks it only then.
    void expectBothQuestions(PromptAnswer first, PromptAnswer second = PromptAnswer::Yes)
    {
        // Both questions default to No: an Enter by habit must not destroy data.
        prompt.expectQuestion("Are you sure to start rebuilding from Disk1 to Disk2?", "WARNING",
                              first, PromptButtons::YesNoDefaultNo);
        if (first == PromptAnswer::Yes)
            prompt.expectQuestion("ALL DATA ON DISK2 WILL BE DESTROYED!!!", "CAUTION", second,
                                  PromptButtons::YesNoDefaultNo);
    }
};

// Yes to both sends a single eight-byte CDB, leaves the rebuild pending for the poll, and asks the
// host to turn compare and then scan off.
TEST_F(StartRebuildTest, SendsTheEightByteCommandAndLeavesTheRebuildToThePoll)
{
    expectBothQuestions(PromptAnswer::Yes);
    controller.startRebuild();
    const auto cmds = sent(scsi::kVendorControl);
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].cdb, (std::vector<std::uint8_t>{0x38, 0, 0xF1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(entry().pendingAction, kPendingStartRebuild);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"compare:off", "scan:off"}));
}

// Progress values 2 and 3 make startRebuild return before any question, command or host call.
TEST_F(StartRebuildTest, IgnoredWhileACompareOrScanRuns)
{
    for (std::uint8_t op : {2, 3}) {
        entry().cache.progressPage[1] = op;
        controller.startRebuild();
    }
    EXPECT_TRUE(enc.transport.bus.recorded.empty());
    EXPECT_TRUE(host.calls.empty());
}

// The two scripts are consumed by the two calls in turn: No at the first question, then No at the
// second.
TEST_F(StartRebuildTest, AnythingButYesStops)
{
    expectBothQuestions(PromptAnswer::No);
    expectBothQuestions(PromptAnswer::Yes, PromptAnswer::No);
    controller.startRebuild();
    controller.startRebuild();
    EXPECT_TRUE(enc.transport.bus.recorded.empty());
    EXPECT_EQ(entry().pendingAction, kPendingNone);
}

// Progress value 1 does not block the rebuild; the host calls are still made, but the failed
// command leaves nothing pending.
TEST_F(StartRebuildTest, AFailedCommandLeavesNoPendingAction)
{
    entry().cache.progressPage[1] = 1;
    enc.failingSubfunctions.insert(control::kSetMode);
    expectBothQuestions(PromptAnswer::Yes);
    controller.startRebuild();
    EXPECT_EQ(entry().pendingAction, kPendingNone);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"compare:off", "scan:off"}));
}

// ---- Menus ---------------------------------------------------------------------------

TEST_F(ControllerTest, MenusFollowTheSelectedEnclosure)
{
    // For this entry setMaintenanceMenus enables Setup, Extend Mirror Size and Update Firmware,
    // and leaves Change RAID Mode disabled but visible.
    setEntry(EntryBuilder().disks(1, 2).mode(1, 9).revision("139T"));
    controller.setMaintenanceMenus(false);
    EXPECT_TRUE(host.enabled[MaintenanceMenu::Setup]);
    EXPECT_TRUE(host.enabled[MaintenanceMenu::ExtendMirrorSize]);
    EXPECT_FALSE(host.enabled[MaintenanceMenu::ChangeRaidMode]);
    EXPECT_TRUE(host.visible[MaintenanceMenu::ChangeRaidMode]);
    EXPECT_TRUE(host.enabled[MaintenanceMenu::UpdateFirmware]);

    // updateSetupMenu follows the entry's state marker: with T Start Rebuild is disabled, with B
    // enabled, and Change RAID Mode is left as it was set.
    controller.updateSetupMenu();
    EXPECT_FALSE(host.enabled[MaintenanceMenu::StartRebuild]); // marker T
    entry().stateMarker = 'B';
    host.enabled[MaintenanceMenu::ChangeRaidMode] = true;
    controller.updateSetupMenu();
    EXPECT_TRUE(host.enabled[MaintenanceMenu::StartRebuild]);
    EXPECT_TRUE(host.enabled[MaintenanceMenu::ChangeRaidMode]); // left as it was

    // No enclosure selected: nothing is touched and nothing is sent.
    host.selected = 1;
    // With the menu map cleared, an empty map afterwards shows that none of the calls below set
    // any menu state.
    host.enabled.clear();
    controller.setMaintenanceMenus(true);
    controller.updateSetupMenu();
    controller.showSetup();
    controller.updateFirmware();
    EXPECT_TRUE(host.enabled.empty());
    EXPECT_TRUE(enc.transport.bus.recorded.empty());
}

} // namespace
} // namespace th::test
