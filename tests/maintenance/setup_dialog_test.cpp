/*
 * Exercises the setup dialog, which loads a configuration record from the fake enclosure's flash,
 * shows it and writes an edited copy back. The options dialog's temperature controls are also
 * tested on their own. Each test queues its prompt answers and a dialog script with onDialog
 * before showSetup opens the dialog that script works on. The fixture stores a default record, so
 * a load with no valid slot still has values to show. Every flash write lands in flashWrites,
 * where the tests check its offset and bytes.
 */
#include "controller_fixture.h"

#include "maintenance/ui/options_dialog.h"
#include "maintenance/ui/radio_group.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace th::test {
namespace {

const QString kTwinHarbor = QStringLiteral("Twin Harbor");

class SetupTest : public ControllerTest {
protected:
    SetupTest()
    {
        // Byte 37 feeds fan detection and byte 36 the rebuild rate, as the load-default test
        // shows; byte 40 becomes 1 once write protect is clicked.
        enc.flash[cfg::kDefaultRecordOffset] =
            makeRecord(0, cfg::kSignatureSetup, {{37, 1}, {40, 0}, {36, 1}, {58, 0}});
    }

    void expectSaveQuestion(PromptAnswer answer)
    {
        prompt.expectQuestion("Save the changes to Flash ROM?", "Save Config", answer,
                              PromptButtons::YesNoCancel);
    }
    // Clicking OK after a change asks the save question, so each such click needs a queued answer.
    static void clickOk(QDialog& d) { child<QPushButton>(d, "SaveBtn")->click(); }
    /// OK is enabled only by a change.
    static void changeAndClickOk(QDialog& d)
    {
        child<QCheckBox>(d, "cbWriteProtect")->click();
        clickOk(d);
    }
};

TEST_F(SetupTest, NoValidSlotShowsTheDefaultAndTheFirstSaveWritesSequenceOne)
{
    // Zeroed slots lack a signature and checksum, and slot 2 is erased, so no slot is valid and
    // the default record is shown.
    enc.fillSlots(ConfigRecord{});
    enc.flash[FakeEnclosure::slot(2)] = erasedRecord();
    onDialog([&](QDialog& d) {
        EXPECT_TRUE(child<QCheckBox>(d, "cbFanDetection")->isChecked());
        EXPECT_EQ(child<RadioGroup>(d, "rgRebuildRate")->itemIndex(), 1);
        EXPECT_TRUE(child<QGroupBox>(d, "gbTemperature")->isHidden());
        EXPECT_TRUE(child<RadioGroup>(d, "rgFuzzyMirrorSize")->isHidden());
        EXPECT_FALSE(child<QPushButton>(d, "SaveBtn")->isEnabled());
        child<QCheckBox>(d, "cbWriteProtect")->click();
        EXPECT_TRUE(child<QPushButton>(d, "SaveBtn")->isEnabled());
        clickOk(d);
    });
    expectSaveQuestion(PromptAnswer::Yes);
    prompt.expectInformation("The configurations are updated successfully.", kTwinHarbor);
    controller.showSetup();

    ASSERT_EQ(enc.flashWrites.size(), 1u);
    const auto& [offset, r] = enc.flashWrites[0];
    // With no valid slot, the save goes to offset 0xC100 with sequence 1.
    EXPECT_EQ(offset, 0xC100);
    EXPECT_TRUE(isValidRecord(r));
    EXPECT_EQ(sequenceNumber(r), 1u);
    EXPECT_EQ(r[40], 1);
    EXPECT_EQ(r[37], 1);
    EXPECT_EQ(r[58], 0); // hidden at show: kept as read
    // Bytes 53 to 56 come out as 0xFF while the temperature group is hidden.
    for (std::size_t i = 53; i <= 56; ++i)
        EXPECT_EQ(r[i], 0xFF) << i;
    EXPECT_EQ(log.lines, (std::vector<LogLine>{{0, 3, "The configuration is updated."}}));
}

TEST_F(SetupTest, BusyAfterOkWritesNothing)
{
    enc.flash[FakeEnclosure::slot(0)] = makeRecord(4);
    // Operation 3 makes the enclosure busy, so the save is refused after the question is answered.
    enc.progress[1] = 3;
    onDialog([&](QDialog& d) {
        child<QCheckBox>(d, "cbWriteProtect")->click();
        clickOk(d);
    });
    expectSaveQuestion(PromptAnswer::Yes);
    prompt.expectError("The configuration can't be updated now!", kTwinHarbor);
    controller.showSetup();
    EXPECT_TRUE(enc.flashWrites.empty());
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(SetupTest, AFailedLoadIsNeverWrittenBack)
{
    // This first save succeeds and leaves the dialog holding the slot 0 record with byte 40 set.
    enc.flash[FakeEnclosure::slot(0)] = makeRecord(4, cfg::kSignatureSetup, {{40, 1}});
    onDialog(changeAndClickOk);
    expectSaveQuestion(PromptAnswer::Yes);
    prompt.expectInformation("The configurations are updated successfully.", kTwinHarbor);
    controller.showSetup();
    ASSERT_EQ(enc.flashWrites.size(), 1u);

    // Now nothing can be read: the dialog still holds the earlier record.
    for (int i = 0; i < cfg::kSlotCount; ++i)
        enc.unreadable.insert(FakeEnclosure::slot(i));
    // Failing the default too leaves no record to load at all.
    enc.unreadable.insert(cfg::kDefaultRecordOffset);
    prompt.expectError("Load the configurations failed!", kTwinHarbor);
    onDialog([&](QDialog& d) {
        // No record hid the temperature group this time.
        EXPECT_FALSE(child<QGroupBox>(d, "gbTemperature")->isHidden());
        child<QCheckBox>(d, "cbWriteProtect")->click();
        clickOk(d);
    });
    expectSaveQuestion(PromptAnswer::Yes);
    prompt.expectError("Configuration update failed!", kTwinHarbor);
    controller.showSetup();
    // The second save is refused without a write, so the failed load never reaches flash, and only
    // the first save was logged.
    EXPECT_EQ(enc.flashWrites.size(), 1u);
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST_F(SetupTest, AFailedWriteIsReportedAndNotLogged)
{
    // A failed flash write gets an error prompt and no log line.
    enc.flashWritesFail = true;
    onDialog(changeAndClickOk);
    expectSaveQuestion(PromptAnswer::Yes);
    prompt.expectError("Configuration update failed!", kTwinHarbor);
    controller.showSetup();
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(SetupTest, NoAtTheQuestionClosesWithoutWritingAndCancelKeepsTheDialogOpen)
{
    // Answers are used in order: Cancel at the first OK keeps the dialog open, and No at the
    // second closes it without writing.
    expectSaveQuestion(PromptAnswer::Cancel);
    expectSaveQuestion(PromptAnswer::No);
    onDialog([&](QDialog& d) {
        changeAndClickOk(d);
        EXPECT_TRUE(d.isVisible());
        clickOk(d);
        EXPECT_FALSE(d.isVisible());
    });
    controller.showSetup();
    EXPECT_TRUE(enc.flashWrites.empty());
}

TEST_F(SetupTest, CancelAsksOnlyAfterAChange)
{
    // With no change, Cancel closes at once without a question.
    onDialog([&](QDialog& d) {
        child<QPushButton>(d, "CancelBtn")->click();
        EXPECT_FALSE(d.isVisible());
    });
    onDialog([&](QDialog& d) {
        // Picking another rebuild rate counts as a change, so Cancel now asks, and No keeps the
        // dialog open.
        child<RadioGroup>(d, "rgRebuildRate")->button(2)->click();
        prompt.expectQuestion("Exit without save?", "Save Config", PromptAnswer::No);
        child<QPushButton>(d, "CancelBtn")->click();
        EXPECT_TRUE(d.isVisible());
        prompt.expectQuestion("Exit without save?", "Save Config", PromptAnswer::Yes);
        child<QPushButton>(d, "CancelBtn")->click();
        EXPECT_FALSE(d.isVisible());
    });
    controller.showSetup();
    controller.showSetup();
    EXPECT_TRUE(enc.flashWrites.empty());
}

TEST_F(SetupTest, MirrorOnlySettingsFollowTheRaidMode)
{
    const char* mirrorOnly[] = {"rgRebuildRate", "cbRAIDAlarm", "cbReadFromBoth", "cbAutoCompare"};
    const char* neverShown[] = {"rgIdeSpeed", "cbAlarmSilence", "rgScsiSpeed"};
    // Any mode other than 1 hides the mirror-only controls; the three other controls stay hidden
    // in both modes.
    for (std::uint8_t mode : {0, 1}) {
        entry().cache.arrayPage[1] = mode;
        onDialog([&](QDialog& d) {
            for (const char* name : mirrorOnly)
                EXPECT_EQ(child<QWidget>(d, name)->isHidden(), mode != 1) << name;
            for (const char* name : neverShown)
                EXPECT_TRUE(child<QWidget>(d, name)->isHidden()) << name;
        });
        controller.showSetup();
    }
}

TEST_F(SetupTest, LoadDefaultKeepsBytesWithoutControls)
{
    // The 160 signature and bytes 24, 90 and 46 have no controls, so the written record keeps them
    // after the default is loaded.
    enc.flash[FakeEnclosure::slot(0)] =
        makeRecord(6, cfg::kSignature160, {{37, 0}, {36, 2}, {24, 0xAB}, {90, 0xCD}, {46, 4}});
    onDialog([&](QDialog& d) {
        // Declining leaves fan detection as read (off) and OK disabled; accepting loads the
        // default and counts as a change.
        prompt.expectQuestion("Load default configuration?", "Load Default", PromptAnswer::No,
                              PromptButtons::YesNoDefaultNo);
        child<QPushButton>(d, "LoadDefaultBtn")->click();
        EXPECT_FALSE(child<QCheckBox>(d, "cbFanDetection")->isChecked());
        EXPECT_FALSE(child<QPushButton>(d, "SaveBtn")->isEnabled());
        prompt.expectQuestion("Load default configuration?", "Load Default", PromptAnswer::Yes,
                              PromptButtons::YesNoDefaultNo);
        child<QPushButton>(d, "LoadDefaultBtn")->click();
        EXPECT_TRUE(child<QCheckBox>(d, "cbFanDetection")->isChecked());
        EXPECT_TRUE(child<QPushButton>(d, "SaveBtn")->isEnabled());
        expectSaveQuestion(PromptAnswer::Yes);
        prompt.expectInformation("The configurations are updated successfully.", kTwinHarbor);
        clickOk(d);
    });
    controller.showSetup();
    ASSERT_EQ(enc.flashWrites.size(), 1u);
    const ConfigRecord& r = enc.flashWrites[0].second;
    EXPECT_EQ(std::memcmp(r.data(), cfg::kSignature160, 24), 0);
    EXPECT_EQ(r[37], 1);
    EXPECT_EQ(r[36], 1);
    EXPECT_EQ(r[24], 0xAB);
    EXPECT_EQ(r[90], 0xCD);
    EXPECT_EQ(r[46], 4);
    // The sequence goes one past that of the slot read, 6 to 7.
    EXPECT_EQ(sequenceNumber(r), 7u);
}

TEST_F(SetupTest, AnUnreadableDefaultIsNotOffered)
{
    // With the default unreadable, Load Default stays disabled while a valid slot still loads.
    enc.unreadable.insert(cfg::kDefaultRecordOffset);
    enc.flash[FakeEnclosure::slot(0)] = makeRecord(1);
    onDialog(
        [&](QDialog& d) { EXPECT_FALSE(child<QPushButton>(d, "LoadDefaultBtn")->isEnabled()); });
    controller.showSetup();
}

TEST(OptionsDialogTest, TemperatureButtonsAndFahrenheit)
{
    ScriptedPrompt prompt;
    OptionsDialog dlg(prompt);
    auto* edit = child<QLineEdit>(dlg, "edWarningTemp");
    auto* label = child<QLabel>(dlg, "lbWarningTempF");
    auto* up = child<QPushButton>(dlg, "btnTempUp");
    auto* down = child<QPushButton>(dlg, "btnTempDown");
    // The edit is two characters long and read-only, so the buttons are the only way to change it.
    EXPECT_EQ(edit->maxLength(), 2);
    EXPECT_TRUE(edit->isReadOnly());

    // The edit shows byte 53 minus 3, so 63 gives 60, and 60 °C is 140 °F.
    dlg.recordToDialog(makeRecord(1, cfg::kSignatureSetup, {{53, 63}}));
    EXPECT_EQ(edit->text(), "60");
    EXPECT_EQ(label->text(), "140");
    up->click();
    // 60 is the top, so Up changes nothing; 59 °C is 138.2 °F, shown as 138.
    EXPECT_EQ(edit->text(), "60");
    down->click();
    EXPECT_EQ(edit->text(), "59");
    EXPECT_EQ(label->text(), "138");

    dlg.recordToDialog(makeRecord(1, cfg::kSignatureSetup, {{53, 36}}));
    EXPECT_EQ(edit->text(), "33");
    EXPECT_EQ(label->text(), "91");
    down->click();
    // 33 is the bottom, so Down changes nothing; 33 °C is 91.4 °F, shown as 91.
    EXPECT_EQ(edit->text(), "33");
}

TEST(OptionsDialogTest, OkMovesTheThresholdsWithTheWarningTemperature)
{
    ScriptedPrompt prompt;
    OptionsDialog dlg(prompt);
    const ConfigRecord read =
        makeRecord(1, cfg::kSignatureSetup, {{47, 40}, {48, 45}, {53, 53}, {55, 60}});
    dlg.setCurrentRecord(read);
    dlg.recordToDialog(read);
    dlg.show();
    // Five clicks raise the shown warning temperature from 50 to 55.
    for (int i = 0; i < 5; ++i)
        child<QPushButton>(dlg, "btnTempUp")->click();
    prompt.expectQuestion("Save the changes to Flash ROM?", "Save Config", PromptAnswer::Yes,
                          PromptButtons::YesNoCancel);
    child<QPushButton>(dlg, "SaveBtn")->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    const ConfigRecord out = dlg.dialogToRecord();
    // Byte 53 goes from 53 to 58 and is copied into 54. The thresholds at 47, 48 and 55 move by
    // the same 5 and are copied into 49, 50 and 56.
    EXPECT_EQ(out[53], 58);
    EXPECT_EQ(out[54], 58);
    EXPECT_EQ(out[47], 45);
    EXPECT_EQ(out[49], 45);
    EXPECT_EQ(out[48], 50);
    EXPECT_EQ(out[50], 50);
    EXPECT_EQ(out[55], 65);
    EXPECT_EQ(out[56], 65);
}

} // namespace
} // namespace th::test
