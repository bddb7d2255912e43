/*
 * Sets up the maintenance controller for tests: a recording fake for each service it calls, a
 * dialog driver that replaces modal execution, and ControllerTest, which connects them to one
 * MaintenanceController over a FakeEnclosure. Tests queue dialog steps with onDialog and prompts
 * on prompt before calling a command, then inspect the host calls, the enclosure traffic, the log
 * lines and the power calls. RecordingHost keeps its calls as short strings in call order, so a
 * single comparison checks both which calls happened and their order.
 */
#pragma once

#include "common/event_sinks.h"
#include "common/file_dialogs.h"
#include "common/power_service.h"
#include "device/device_table.h"
#include "maintenance/maintenance_host.h"
#include "maintenance/ui/maintenance_controller.h"
#include "support/scripted_prompt.h"

#include <QApplication>
#include <QDialog>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace th::test {

/// A main window stand-in that records what the commands asked of it.
struct RecordingHost : MaintenanceHost {
    // Returned as the selected enclosure; 0 is the fixture's only table entry.
    int selected = 0;
    std::map<MaintenanceMenu, bool> enabled;
    std::map<MaintenanceMenu, bool> visible;
    std::vector<std::string> calls; ///< looks, buttons, exit, flag, cursor, in order
    bool rescanOnArrival = false;

    int selectedEnclosure() const override { return selected; }
    void setMenuEnabled(MaintenanceMenu item, bool on) override { enabled[item] = on; }
    void setMenuVisible(MaintenanceMenu item, bool on) override { visible[item] = on; }
    void setCompareLook(bool running) override
    {
        calls.push_back(running ? "compare:running" : "compare:idle");
    }
    void setScanLook(bool running) override
    {
        calls.push_back(running ? "scan:running" : "scan:idle");
    }
    void setCompareEnabled(bool on) override { calls.push_back(on ? "compare:on" : "compare:off"); }
    void setScanEnabled(bool on) override { calls.push_back(on ? "scan:on" : "scan:off"); }
    // Records the request and always reports the exit as accepted.
    bool exitProgram(bool force) override
    {
        calls.push_back(force ? "exit:force" : "exit");
        return true;
    }
    void setRescanOnArrival(bool on) override
    {
        rescanOnArrival = on;
        calls.push_back(on ? "rescan:on" : "rescan:off");
    }
    void setBusyCursor(bool busy) override
    {
        calls.push_back(busy ? "cursor:busy" : "cursor:arrow");
    }
    void processPendingEvents() override { calls.push_back("events"); }
};

struct LogLine {
    int bus, target;
    QString text;
    friend bool operator==(const LogLine&, const LogLine&) = default;
};

struct RecordingLog : EventLogSink {
    std::vector<LogLine> lines;
    void addLogEntry(int bus, int target, const QString& text) override
    {
        lines.push_back({bus, target, text});
    }
};

struct FixedFileDialogs : FileDialogs {
    QString openName;
    std::vector<QString> captions;
    QString lastFilter;
    // Records each caption, keeps only the last filter and returns the preset name.
    QString getOpenFileName(const QString& caption, const QString&, const QString& filter) override
    {
        captions.push_back(caption);
        lastFilter = filter;
        return openName;
    }
    QString getSaveFileName(const QString&, const QString&, const QString&) override { return {}; }
};

struct RecordingPower : PowerService {
    std::vector<std::string> calls;
    void reboot() override { calls.push_back("reboot"); }
    void powerOff() override { calls.push_back("powerOff"); }
};

inline std::ostream& operator<<(std::ostream& os, const LogLine& l)
{
    return os << l.bus << ":" << l.target << " " << l.text.toStdString();
}

/// Runs the controller's dialogs without a nested event loop: the dialog is
/// shown, the test's driver works its controls, and the result is what the
/// dialog closed with (Rejected if it stayed open).
struct DialogDriver {
    std::vector<std::function<void(QDialog&)>> steps; ///< one per dialog shown, in order
    int shown = 0;

    // The result is set to Rejected first, so a step that closes the dialog without accepting it
    // yields Rejected. Steps are used by position: the n-th dialog shown gets the n-th step, and a
    // dialog with no step left fails the test.
    int operator()(QDialog& dialog)
    {
        dialog.setResult(QDialog::Rejected);
        dialog.show();
        if (static_cast<std::size_t>(shown) < steps.size())
            steps[static_cast<std::size_t>(shown)](dialog);
        else
            ADD_FAILURE() << "unexpected dialog " << dialog.objectName().toStdString();
        ++shown;
        // A dialog the step left open is hidden so it does not stay shown after the call.
        if (dialog.isVisible()) {
            dialog.hide();
            return QDialog::Rejected;
        }
        return dialog.result();
    }
};

// Finds a descendant by object name; a missing one fails the current test, but the null pointer is
// still returned.
template <class T> T* child(QObject& root, const char* name)
{
    T* found = root.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

} // namespace th::test

#include "entry_builder.h"
#include "fake_enclosure.h"

namespace th::test {

/// One enclosure at 0:3 on a fake bus, selected, with recording services.
class ControllerTest : public ::testing::Test {
protected:
    // The default entry has disks(1, 1) and mode(1), so both disks are ready and compare passes
    // its checks unless a test replaces the entry.
    ControllerTest()
    {
        table.count = 1;
        table.entries[0] = EntryBuilder().disks(1, 1).mode(1);
        // std::ref makes the controller call this driver rather than a copy, so steps added later
        // with onDialog are seen.
        controller.setDialogRunner(std::ref(driver));
    }
    ~ControllerTest() override
    {
        // Checked at teardown, so a prompt that was scripted but never shown fails the test.
        EXPECT_TRUE(prompt.done()) << "a prompt the test expected did not come";
    }

    DeviceEntry& entry() { return table.entries[0]; }
    void setEntry(const DeviceEntry& e) { table.entries[0] = e; }
    /// Adds the driver step for the next dialog.
    void onDialog(std::function<void(QDialog&)> step) { driver.steps.push_back(std::move(step)); }
    /// Requests that reached the enclosure with the opcode (after the index).
    std::vector<RecordedSrb> sent(std::uint8_t opcode) const { return enc.sent(opcode); }

    FakeEnclosure enc;
    DeviceTable table;
    RecordingHost host;
    ScriptedPrompt prompt;
    FixedFileDialogs files;
    RecordingPower power;
    RecordingLog log;
    DialogDriver driver;
    // Declared last because members are built in declaration order, so every member it takes by
    // reference already exists.
    MaintenanceController controller{{enc.commands, table, host, prompt, files, power, log}};
};

} // namespace th::test
