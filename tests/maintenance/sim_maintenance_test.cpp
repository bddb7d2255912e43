// Maintenance commands against the simulated enclosure, through the real
// transport, command set, discovery and poll.
#include "controller_fixture.h"

#include "device/discovery.h"
#include "maintenance/ui/radio_group.h"
#include "monitor/poller.h"
#include "settings/settings.h"
#include "support/firmware_image.h"
#include "support/poll_recorder.h"
#include "support/sim_fixture.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <chrono>
#include <map>

namespace th::test {
namespace {

using namespace std::chrono_literals;

// Stands in for mail delivery by dropping every queued event and every send request, so the polls
// in these tests never produce mail.
struct NoMail final : MailSink {
    void queueMailEvent(int, int, const QString&) override {}
    void sendPendingMail() override {}
};

// The scenario has one adapter, "sim0", and one device at host adapter 0, target 3. When adjust is
// set, it edits that device's enclosure state before the device is added; for example, configSlots
// = 0 gives an empty configuration area. The default empty function keeps the simulator's default
// state.
sim::Scenario oneEnclosure(const std::function<void(sim::EnclosureState&)>& adjust = {})
{
    sim::Scenario s;
    s.adapters = {QStringLiteral("sim0")};
    sim::ScenarioDevice d;
    d.ha = 0;
    d.target = 3;
    if (adjust)
        adjust(d.enclosure);
    s.devices.push_back(d);
    return s;
}

/// One simulated enclosure at 0:3, discovered and polled once, selected.
class SimMaintenanceTest : public ::testing::Test {
protected:
    // The steps run in this order. The simulator is built on the fixture's clock. Loading the
    // transport must find at least one adapter. Discovery must return exactly one row, whose
    // target text seeds status row 1. The poller, the reidentify hook and the initial poll follow,
    // and only then is the controller built. A failed ASSERT here returns from start only, and the
    // test goes on with a recorded failure.
    void start(sim::Scenario scenario)
    {
        simulator = std::make_unique<SimBusFixture>(std::move(scenario), &clock);
        bus = simulator->bus.get();
        commands = &simulator->commands;
        ASSERT_GT(simulator->transport.load(), 0);
        const auto rows = scanEnclosures(simulator->transport, *commands, table);
        ASSERT_EQ(rows.size(), 1u);
        window.cells[1][kColumnTarget] = rows[0].targetId;
        poller = std::make_unique<Poller>(table, *commands, clock, settings, log, mail, window);
        window.attach(*poller, table);
        window.prompt = &prompt;
        // The hook gets an entry index, asks the enclosure for fresh target text and writes it
        // into row index + kStatusListFirstRow. An empty answer leaves the row's old text in
        // place.
        window.onReidentify = [this](int index) {
            const QString text =
                refreshedTargetText(*commands, table.entries[static_cast<std::size_t>(index)]);
            if (!text.isEmpty())
                window.cells[index + kStatusListFirstRow][kColumnTarget] = text;
        };
        // The first poll runs before the controller exists. The log is cleared below, so each test
        // sees only the lines its own steps produce.
        poller->runInitialPoll();
        controller = std::make_unique<MaintenanceController>(
            MaintenanceController::Services{*commands, table, host, prompt, files, power, log});
        // std::ref hands over the fixture's driver rather than a copy, so steps added later with
        // onDialog reach the runner that the controller calls.
        controller->setDialogRunner(std::ref(driver));
        host.selected = 0;
        log.lines.clear();
    }

    // Dereferences the enclosure at 0:3 without a check, so it is valid only after start has built
    // the simulator.
    sim::SimEnclosure& enclosure() { return *bus->enclosure(0, 3); }
    DeviceEntry& entry() { return table.entries[0]; }

    /// Simulated time passes in poll-sized steps, with a poll after each.
    void runFor(std::chrono::milliseconds total, std::chrono::milliseconds step = 10s)
    {
        // The bus and the clock advance by one step, and then every enclosure is polled. A total
        // that is not a multiple of step rounds up: runFor(15s) with 10s steps runs two polls, 20
        // s in all, while runFor(10s) runs exactly one.
        for (auto t = 0ms; t < total; t += step) {
            bus->advance(step);
            clock.advance(static_cast<std::uint32_t>(step.count()));
            poller->pollAll();
        }
    }
    void ctl(const QString& line)
    {
        bool ok = false;
        // The control line is split on single spaces, so "pull 0:3 2" becomes three words. A
        // rejected command adds the simulator's reply to the failure message.
        const QString out = bus->ctl(line.split(u' '), &ok);
        ASSERT_TRUE(ok) << out.toStdString();
    }
    /// The poll's one-time hint when a new disk waits in a broken mirror.
    void expectTargetDiskHint()
    {
        // Queue this before the poll that shows the hint, because the scripted prompt must already
        // hold the expected text when it is asked.
        prompt.expect({"Host: 0, Target: 3\r\n\r\nPlease make sure the Disk2 as Target disk.\r\nIf "
                       "Disk2 set as Target disk, please Click \"Rebuild\" button.",
                       "WARNING", PromptIcon::Warning, PromptButtons::Ok, PromptAnswer::Ok});
    }
    // Appends a step to the driver's list. The step then acts on a dialog that the controller runs
    // through setDialogRunner.
    void onDialog(std::function<void(QDialog&)> step) { driver.steps.push_back(std::move(step)); }
    QStringList logTexts() const
    {
        QStringList texts;
        for (const auto& l : log.lines)
            texts << l.text;
        return texts;
    }
    // The flash area begins at 0xBF80, and configuration slots start at 0xC000, each 128 bytes
    // long. Slot 1 is therefore bytes 0x80 + 128 = 256 up to 383 of the area, which is address
    // 0xC080.
    std::vector<std::uint8_t> slotBytes(int slot)
    {
        const auto& area = enclosure().flashArea();
        const auto begin = area.begin() + (0xC000 - 0xBF80) + slot * 128;
        return {begin, begin + 128};
    }

    // runFor advances this clock in milliseconds, so one 10 s step adds 10000.
    ManualClock clock{100'000};
    std::unique_ptr<SimBusFixture> simulator;
    sim::SimulatedBus* bus = nullptr;      ///< the simulator's
    EnclosureCommands* commands = nullptr; ///< the simulator's
    DeviceTable table;
    Settings settings;
    RecordingLog log;
    NoMail mail;
    ScriptedPrompt prompt;
    PollRecorder window;
    std::unique_ptr<Poller> poller;
    RecordingHost host;
    FixedFileDialogs files;
    RecordingPower power;
    DialogDriver driver;
    // Declared last so that it is destroyed first, before the members passed to it in Services.
    std::unique_ptr<MaintenanceController> controller;
};

// Each call flips the write-protect box once from the value the dialog loaded and then saves, so
// two calls switch it on and then off again.
void changeAndSave(QDialog& d)
{
    child<QCheckBox>(d, "cbWriteProtect")->click();
    child<QPushButton>(d, "SaveBtn")->click();
}

TEST_F(SimMaintenanceTest, ConfigurationSavesFillTheAreaInSequence)
{
    // With no slots used, two saves must land in slots 0 and 1 with sequence numbers 1 and 2. Each
    // round queues its dialog step and both prompts before showSetup consumes them.
    start(oneEnclosure([](sim::EnclosureState& s) { s.configSlots = 0; }));
    for (int i = 0; i < 2; ++i) {
        onDialog(changeAndSave);
        prompt.expectQuestion("Save the changes to Flash ROM?", "Save Config", PromptAnswer::Yes,
                              PromptButtons::YesNoCancel);
        prompt.expectInformation("The configurations are updated successfully.", "Twin Harbor");
        controller->showSetup();
    }
    const auto first = slotBytes(0);
    const auto second = slotBytes(1);
    ConfigRecord r1{}, r2{};
    std::copy(first.begin(), first.end(), r1.begin());
    std::copy(second.begin(), second.end(), r2.begin());
    EXPECT_TRUE(isValidRecord(r1));
    EXPECT_TRUE(isValidRecord(r2));
    EXPECT_EQ(sequenceNumber(r1), 1u);
    EXPECT_EQ(sequenceNumber(r2), 2u);
    EXPECT_EQ(r1[40], 1); // write protect switched on from the factory record
    EXPECT_EQ(r2[40], 0); // and off again
    EXPECT_EQ(r2[53], 0xFF);
    EXPECT_EQ(r2[47], 48); // thresholds as read
    EXPECT_EQ(logTexts(),
              (QStringList{"The configuration is updated.", "The configuration is updated."}));
}

TEST_F(SimMaintenanceTest, AFullAreaWrapsToTheFirstSlot)
{
    // All 32 slots are used, so the next save wraps to slot 0. It carries sequence number 33, one
    // past the 32nd, and that makes 0xC000 the current record.
    start(oneEnclosure([](sim::EnclosureState& s) { s.configSlots = 32; }));
    onDialog(changeAndSave);
    prompt.expectQuestion("Save the changes to Flash ROM?", "Save Config", PromptAnswer::Yes,
                          PromptButtons::YesNoCancel);
    prompt.expectInformation("The configurations are updated successfully.", "Twin Harbor");
    controller->showSetup();
    ConfigRecord r{};
    const auto bytes = slotBytes(0);
    std::copy(bytes.begin(), bytes.end(), r.begin());
    EXPECT_EQ(sequenceNumber(r), 33u);
    EXPECT_EQ(findCurrentRecord(*commands, entry().address()).currentOffset, 0xC000);
}

TEST_F(SimMaintenanceTest, ARebuildStartedFromTheMenuRunsToCompletion)
{
    start(oneEnclosure());
    // Pulling and reinserting disk 2 leaves a mirror whose new disk waits as target, which is the
    // state the hint and the StartRebuild menu item depend on.
    ctl("pull 0:3 2");
    ctl("insert 0:3 2");
    expectTargetDiskHint();
    runFor(10s);
    controller->updateSetupMenu();
    EXPECT_TRUE(host.enabled[MaintenanceMenu::StartRebuild]);

    prompt.expectQuestion("Are you sure to start rebuilding from Disk1 to Disk2?", "WARNING",
                          PromptAnswer::Yes, PromptButtons::YesNoDefaultNo);
    prompt.expectQuestion("ALL DATA ON DISK2 WILL BE DESTROYED!!!", "CAUTION", PromptAnswer::Yes,
                          PromptButtons::YesNoDefaultNo);
    // Only the pending action is set here; the next poll sends the command, so the enclosure stays
    // idle until runFor.
    controller->startRebuild();
    EXPECT_EQ(entry().pendingAction, kPendingStartRebuild);

    // The log is cleared so that the texts checked below come only from the polls that run the
    // rebuild. 400 s is forty 10 s polls, and by then the simulated rebuild must be finished.
    log.lines.clear();
    runFor(10s);
    EXPECT_EQ(entry().pendingAction, kPendingNone);
    EXPECT_EQ(enclosure().state().op.kind, sim::OpKind::Rebuild);
    runFor(400s);
    EXPECT_EQ(enclosure().state().op.kind, sim::OpKind::None);
    const QStringList texts = logTexts();
    EXPECT_TRUE(texts.contains("Rebuilding from HDD1 to HDD2.")) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains("Rebuilding completed.")) << texts.join(" | ").toStdString();
}

TEST_F(SimMaintenanceTest, ChangeModeAndMirrorSizeReachTheEnclosure)
{
    // Mode 0 is the Normal mode named in the prompt. The capacity uses 2048 units per MB, as the
    // "1000 MB" and later "1500 MB" texts show.
    start(oneEnclosure([](sim::EnclosureState& s) {
        s.mode = 0;
        s.arrayCapacity = 2048u * 1000;
    }));
    onDialog([](QDialog& d) {
        // Button 1 of the mode group is the one that yields "Mirror mode" in the expected message.
        child<RadioGroup>(d, "rgRaidMode")->button(1)->click();
        child<QPushButton>(d, "OKBtn")->click();
    });
    prompt.expectQuestion(
        "Please backup your data on the RAID before you change it. Change the RAID "
        "mode now?",
        "Change Mode", PromptAnswer::Yes);
    prompt.expectInformation("RAID mode changed from Normal mode to Mirror mode!", "Change Mode");
    // Answering No leaves the mirror unbuilt, so the next poll shows the target-disk hint that is
    // queued before runFor.
    prompt.expectQuestion("The new RAID mode is mirror mode. Do you want to rebuild now?",
                          "Change Mode", PromptAnswer::No);
    controller->changeRaidMode();
    EXPECT_EQ(enclosure().state().mode, 1);
    expectTargetDiskHint();
    runFor(10s);

    onDialog([](QDialog& d) {
        child<QLineEdit>(d, "edNewSize")->setText("1500");
        child<QPushButton>(d, "OKBtn")->click();
    });
    prompt.expectQuestion("Are you sure to extend the mirror size?", "Extend Mirror Size",
                          PromptAnswer::Yes, PromptButtons::YesNoCancel);
    prompt.expectInformation("Mirror size is changed from 1000 MB to 1500 MB.",
                             "Extend Mirror Size");
    controller->changeMirrorSize();
    EXPECT_EQ(enclosure().state().arrayCapacity, 2048u * 1500);
}

TEST_F(SimMaintenanceTest, ScanOfTheOnlyDiskAndItsStop)
{
    start(oneEnclosure());
    // With disk 1 pulled, one disk remains, and the poll after the pull lets the controller see
    // that before the scan dialog opens.
    ctl("pull 0:3 1");
    runFor(10s);
    onDialog([](QDialog& d) { child<QPushButton>(d, "OKBtn")->click(); });
    controller->toggleScan();
    EXPECT_EQ(enclosure().state().op.kind, sim::OpKind::Scan);
    EXPECT_EQ(enclosure().state().op.disk, 1);

    runFor(10s);
    ASSERT_EQ(entry().cache.progressPage[1], 3);
    // While a scan runs, the same toggle asks whether to stop instead of opening the dialog, and
    // Yes returns the enclosure to no operation.
    prompt.expectQuestion("Stop the HDD scan?", "Scan HDD", PromptAnswer::Yes);
    controller->toggleScan();
    EXPECT_EQ(enclosure().state().op.kind, sim::OpKind::None);
}

TEST_F(SimMaintenanceTest, CompareStartsAndStops)
{
    start(oneEnclosure());
    onDialog([](QDialog& d) {
        // Button 0 of the group is picked before OK. A second toggle, with the compare running,
        // asks to stop, and the host's last call records the idle state.
        child<RadioGroup>(d, "RadioGroup1")->button(0)->click();
        child<QPushButton>(d, "OKBtn")->click();
    });
    controller->toggleCompare();
    EXPECT_EQ(enclosure().state().op.kind, sim::OpKind::Compare);
    runFor(10s);
    prompt.expectQuestion("Stop the HDD compare?", "Compare HDDs", PromptAnswer::Yes);
    controller->toggleCompare();
    EXPECT_EQ(enclosure().state().op.kind, sim::OpKind::None);
    EXPECT_EQ(host.calls.back(), "compare:idle");
}

class SimFirmwareTest : public SimMaintenanceTest {
protected:
    // Writes an image of size bytes filled with 0x11 and marked with version, and points the file
    // dialog at it. The QFile closes when it goes out of scope, so the bytes are on disk before
    // updateFirmware opens the file.
    void chooseImage(const char* version, std::size_t size = 65536)
    {
        ASSERT_TRUE(dir.isValid());
        const QByteArray bytes = test::FirmwareImageBuilder(size, '\x11').version(version).bytes();
        files.openName = dir.filePath("update.bin");
        QFile f(files.openName);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QTemporaryDir dir;
};

TEST_F(SimFirmwareTest, TheNewRevisionIsShownAfterReidentification)
{
    start(oneEnclosure());
    // The status row starts with the 139B revision from discovery. After the restart and one poll,
    // the onReidentify hook from start must replace it with 140B.
    EXPECT_EQ(window.cells[1][kColumnTarget], "3 - ORBEX DUPLEX GUARD 139B");
    chooseImage("140B");
    prompt.expectQuestion("You will update firmware from 139B to 140B. Are you sure?",
                          "Update Frimware", PromptAnswer::Yes);
    prompt.expectQuestion("Firmware has been updated! You should reboot the computer. Reboot now?",
                          "Update Firmware", PromptAnswer::No);
    controller->updateFirmware();
    EXPECT_EQ(enclosure().pendingImage().size(), 65536u);
    EXPECT_EQ(entry().pendingAction, kPendingReidentify);

    // The whole 65536-byte image is held as pending until this restart, and the entry waits in
    // kPendingReidentify until the next poll.
    ctl("restart 0:3"); // the power cycle the user was asked for
    runFor(10s);
    EXPECT_EQ(entry().pendingAction, kPendingNone);
    EXPECT_EQ(window.cells[1][kColumnTarget], "3 - ORBEX DUPLEX GUARD 140B");
}

TEST_F(SimFirmwareTest, AnEnclosureInTheMaskStateIsProgrammedAndComesBack)
{
    // The mask state shows as marker 'm'. In that state only firmware update stays enabled once
    // the maintenance menus are switched off.
    start(oneEnclosure([](sim::EnclosureState& s) { s.mask = true; }));
    ASSERT_EQ(entry().stateMarker, 'm');
    controller->setMaintenanceMenus(false);
    EXPECT_FALSE(host.enabled[MaintenanceMenu::Setup]);
    EXPECT_TRUE(host.enabled[MaintenanceMenu::UpdateFirmware]);

    int arrivals = 0;
    // Only arrivals are counted, not departures, so exactly one reappearance is expected after the
    // programmed enclosure drops off the bus.
    bus->addArrivalListener([&](bool arrived) { arrivals += arrived ? 1 : 0; });
    chooseImage("140B");
    prompt.expectQuestion("You will update firmware from 139B to 140B. Are you sure?",
                          "Update Frimware", PromptAnswer::Yes);
    prompt.expectQuestion("Firmware has been updated! You should reboot the computer. Reboot now?",
                          "Update Firmware", PromptAnswer::No);
    controller->updateFirmware();
    EXPECT_TRUE(host.rescanOnArrival);
    EXPECT_FALSE(enclosure().present());

    // Only bus time moves here, with no poll, so the enclosure's return is seen through the
    // arrival listener alone.
    bus->advance(10s);
    EXPECT_EQ(arrivals, 1);
    EXPECT_TRUE(enclosure().present());
    EXPECT_EQ(enclosure().identity().revision, "140B");
}

TEST_F(SimFirmwareTest, AWriteTheEnclosureRefusesIsReportedAfterTwoAttempts)
{
    start(oneEnclosure());
    chooseImage("140B");
    // With every command silenced, the update must end in the error prompt and leave the cached
    // revision at 139B, with nothing logged.
    ctl("silence 0:3 all");
    prompt.expectQuestion("You will update firmware from 139B to 140B. Are you sure?",
                          "Update Frimware", PromptAnswer::Yes);
    prompt.expectError("Firmware update failed!", "Update Firmware");
    controller->updateFirmware();
    EXPECT_EQ(std::string(entry().firmwareRevision.data(), 4), "139B");
    EXPECT_TRUE(log.lines.empty());
}

} // namespace
} // namespace th::test
