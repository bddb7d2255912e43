/*
 * Exercises the preference dialog through its child widgets, looked up by object name, with a
 * ScriptedPrompt that must be told in advance about every error box the dialog raises. Each test
 * gets a fresh dialog. Most checks act on the widgets directly. Checks that involve
 * showPreferences run from a zero-delay timer, because they must happen while that call has the
 * dialog open. TearDown then requires the prompt to be done, so every queued expectation has to be
 * met by some action in the test.
 */
#include "settings/ui/preference_dialog.h"

#include "settings/settings_store.h"
#include "support/scripted_prompt.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace th {
namespace {

using test::ScriptedPrompt;

// Sends one key press per character, with the character as the event text. Digits map to Qt::Key_0
// onward and letters to Qt::Key_A onward, so 'x' becomes Qt::Key_A + 23, which is Qt::Key_X. Only
// letters and digits get a meaningful key code.
void type(QWidget* widget, const QString& text)
{
    for (QChar c : text) {
        const int key =
            c.isDigit() ? Qt::Key_0 + c.digitValue() : Qt::Key_A + (c.toUpper().unicode() - 'A');
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &press);
    }
}

// prompt is declared before dlg, so it is built first and already exists when the dialog is
// constructed over it.
class PreferenceDialogTest : public ::testing::Test {
protected:
    ScriptedPrompt prompt;
    PreferenceDialog dlg{prompt};

    // A missing child is recorded as a failure naming it, and null is returned.
    template <typename T> T* child(const char* name)
    {
        T* w = dlg.findChild<T*>(name);
        EXPECT_NE(nullptr, w) << name;
        return w;
    }
    QLineEdit* seconds() { return child<QLineEdit>("edValue"); }
    QLineEdit* hours() { return child<QLineEdit>("edHours"); }
    SpinButton* spin1() { return child<SpinButton>("CSpinButton1"); }
    SpinButton* spin2() { return child<SpinButton>("CSpinButton2"); }
    QCheckBox* disable() { return child<QCheckBox>("cbDisableSaveLog"); }

    void TearDown() override { EXPECT_TRUE(prompt.done()); }
};

TEST_F(PreferenceDialogTest, ControlsCarryTheirNamesAndTexts)
{
    EXPECT_EQ("PreferenceDlg", dlg.objectName());
    EXPECT_EQ("Preference", dlg.windowTitle());
    EXPECT_EQ("10", seconds()->text());
    EXPECT_EQ("12", hours()->text());
    // The two-character limit is what stops a third digit in the typing test below.
    EXPECT_EQ(2, seconds()->maxLength());
    EXPECT_EQ("Disable", disable()->text());
    auto* slider = child<QSlider>("TrackBarCompare");
    EXPECT_EQ(1, slider->minimum());
    EXPECT_EQ(3, slider->maximum());
    EXPECT_EQ(2, slider->value());
    EXPECT_EQ("Popup the main window when an error occurs",
              child<QCheckBox>("cbErrorPopup")->text());
    EXPECT_EQ("Show the main window when the program starts",
              child<QCheckBox>("cbShowOnStart")->text());
    EXPECT_EQ("OK", child<QPushButton>("OKBtn")->text());
    EXPECT_TRUE(child<QPushButton>("OKBtn")->isDefault());
    EXPECT_EQ("Cancel", child<QPushButton>("CancelBtn")->text());
    EXPECT_EQ("Load &Default", child<QPushButton>("btnLoadDefault")->text());
}

TEST_F(PreferenceDialogTest, FieldsTakeOnlyTwoDigits)
{
    seconds()->clear();
    // Of "a1x23" the letters are refused, 1 and 2 go in, and 3 is cut off by the two-character
    // limit, leaving "12".
    type(seconds(), "a1x23");
    EXPECT_EQ("12", seconds()->text());
    hours()->clear();
    hours()->insert("4h"); // as a paste would
    // The whole insertion is refused because it holds a letter; the digit in it does not get
    // through on its own.
    EXPECT_EQ("", hours()->text());
    hours()->insert("7");
    EXPECT_EQ("7", hours()->text());
}

TEST_F(PreferenceDialogTest, SpinButtonsAndDisable)
{
    seconds()->clear();
    // An empty field steps up from 0 to 1 but down to the lower bound 3. At 30 the up button does
    // nothing, and hours stop at 1 going down.
    spin1()->upButton()->click();
    EXPECT_EQ("1", seconds()->text());
    seconds()->clear();
    spin1()->downButton()->click();
    EXPECT_EQ("3", seconds()->text());
    seconds()->setText("30");
    spin1()->upButton()->click();
    EXPECT_EQ("30", seconds()->text());
    hours()->setText("1");
    spin2()->downButton()->click();
    EXPECT_EQ("1", hours()->text());
    spin2()->upButton()->click();
    EXPECT_EQ("2", hours()->text());

    // The Disable box turns the hours field and its spin button off and back on together.
    disable()->click();
    EXPECT_FALSE(hours()->isEnabled());
    EXPECT_FALSE(spin2()->isEnabled());
    disable()->click();
    EXPECT_TRUE(hours()->isEnabled());
    EXPECT_TRUE(spin2()->isEnabled());
}

TEST_F(PreferenceDialogTest, OkRefusesValuesOutOfBounds)
{
    dlg.show();
    // Each of these texts is refused and the dialog must stay open. The error is queued before
    // each click because the dialog raises it during the click.
    for (const char* s : {"2", "31", ""}) {
        seconds()->setText(s);
        prompt.expectError("The time value is out of boundary!", "Preference");
        child<QPushButton>("OKBtn")->click();
        EXPECT_TRUE(dlg.isVisible()) << s;
    }
    seconds()->setText("10");
    // Seconds are valid again, so this refusal comes from hours 0 while logs are still being
    // saved.
    hours()->setText("0");
    prompt.expectError("The time value is out of boundary!", "Preference");
    child<QPushButton>("OKBtn")->click();
    EXPECT_TRUE(dlg.isVisible());

    disable()->click(); // any hours text is fine now
    child<QPushButton>("OKBtn")->click();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(QDialog::Accepted, dlg.result());
}

TEST_F(PreferenceDialogTest, LoadDefaultFillsTheDefaultsAndStaysOpen)
{
    Settings s;
    s.updateTimer = 4;
    s.saveLogHours = 0;
    s.compareSpeed = 1;
    s.errorPopup = false;
    s.showOnStart = true;
    s.desktopNotify = false;
    // Hours 0 in the settings come out as the Disable box checked, with "0" still in the disabled
    // hours field.
    dlg.setFields(preferences::fieldsFrom(s));
    EXPECT_FALSE(child<QCheckBox>("cbDesktopNotify")->isChecked());
    EXPECT_EQ("0", hours()->text());
    EXPECT_TRUE(disable()->isChecked());
    EXPECT_FALSE(hours()->isEnabled());
    dlg.show();
    // Load Default rewrites every control, re-enabling hours too, without closing the dialog.
    child<QPushButton>("btnLoadDefault")->click();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ("10", seconds()->text());
    EXPECT_EQ("12", hours()->text());
    EXPECT_FALSE(disable()->isChecked());
    EXPECT_TRUE(hours()->isEnabled());
    EXPECT_EQ(2, child<QSlider>("TrackBarCompare")->value());
    EXPECT_TRUE(child<QCheckBox>("cbErrorPopup")->isChecked());
    EXPECT_FALSE(child<QCheckBox>("cbShowOnStart")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("cbDesktopNotify")->isChecked());
}

TEST_F(PreferenceDialogTest, ConfirmedDialogAppliesAndSaves)
{
    QTemporaryDir dir;
    SettingsStore store(dir.filePath("s.ini"));
    Settings settings;
    // Runs once showPreferences has the dialog up. With the dialog as context object, the call is
    // dropped if the dialog is gone. Clicking Disable makes the applied hours 0.
    QTimer::singleShot(0, &dlg, [this] {
        EXPECT_EQ("10", seconds()->text()); // filled from the settings
        seconds()->setText("5");
        disable()->click();
        child<QSlider>("TrackBarCompare")->setValue(3);
        child<QPushButton>("OKBtn")->click();
    });
    EXPECT_TRUE(showPreferences(dlg, settings, store));
    EXPECT_EQ(5, settings.updateTimer);
    EXPECT_EQ(0, settings.saveLogHours);
    EXPECT_EQ(3, settings.compareSpeed);

    Settings reloaded;
    // A second store on the same file shows the values reached the disk. No warning is queued,
    // since every core value is present.
    SettingsStore(dir.filePath("s.ini")).loadSettings(reloaded, prompt);
    EXPECT_EQ(5, reloaded.updateTimer);
    EXPECT_EQ(0, reloaded.saveLogHours);
    EXPECT_EQ(3, reloaded.compareSpeed);
}

TEST_F(PreferenceDialogTest, ASaveThatFailsIsReported)
{
    QTemporaryDir dir;
    // A plain file where a directory is needed makes "file/s.ini" impossible to create, so the
    // save fails.
    QFile notADirectory(dir.filePath("file"));
    ASSERT_TRUE(notADirectory.open(QIODevice::WriteOnly));
    notADirectory.close();
    const QString unwritable = dir.filePath("file/s.ini");
    SettingsStore store(unwritable);
    Settings settings;
    QTimer::singleShot(0, &dlg, [this] {
        seconds()->setText("5");
        child<QPushButton>("OKBtn")->click();
    });
    prompt.expectError(
        QStringLiteral("The preferences could not be saved to \"%1\": it cannot be written.")
            .arg(unwritable),
        "Preference");
    // The failed save is reported through the prompt, yet showPreferences still returns true and
    // the new values are applied.
    EXPECT_TRUE(showPreferences(dlg, settings, store));
    EXPECT_TRUE(prompt.done());
    EXPECT_EQ(5, settings.updateTimer); // in force for this run all the same
}

TEST_F(PreferenceDialogTest, CancelledDialogChangesNothing)
{
    QTemporaryDir dir;
    SettingsStore store(dir.filePath("s.ini"));
    Settings settings;
    settings.updateTimer = 7;
    QTimer::singleShot(0, &dlg, [this] {
        seconds()->setText("20");
        child<QPushButton>("CancelBtn")->click();
    });
    // Cancel returns false, leaves the settings untouched and writes no file.
    EXPECT_FALSE(showPreferences(dlg, settings, store));
    EXPECT_EQ(7, settings.updateTimer);
    EXPECT_FALSE(QFile::exists(dir.filePath("s.ini")));
}

} // namespace
} // namespace th
