/*
 * Drives Poller against a simulated SCSI bus and checks both what a poll sends and what it
 * reports. PollRig builds a one-adapter scenario, runs discovery and the initial poll, and wires
 * the poller to recording fakes. Wire keeps each command the sim reports, the log and mail fakes
 * collect texts, ScriptedPrompt answers dialogs, and PollRecorder stands in for the window. Each
 * timed poll first moves the bus and the poll clock forward by the same interval, so rates,
 * offline timeouts and summary intervals follow from simulated time. Faults are injected as ctl
 * command lines between polls.
 */
#include "monitor/poller.h"

#include "common/big_endian.h"
#include "device/discovery.h"
#include "device/status_pages.h"
#include "monitor/status_text.h"
#include "qt_printers.h"
#include "support/poll_recorder.h"
#include "support/scripted_prompt.h"
#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <chrono>
#include <memory>
#include <utility>

namespace th::test {
namespace {

using namespace std::chrono_literals;

/// What the poll saw of the bus: every command's CDB, in order.
struct Wire {
    // One entry per command, in the order the commands were sent.
    std::vector<std::vector<std::uint8_t>> cdbs;
    std::vector<std::vector<std::uint8_t>> dataOut;

    void record(const aspi::SrbExecScsiCmd& srb)
    {
        cdbs.emplace_back(srb.cdb.begin(), srb.cdb.begin() + srb.cdbLen);
        // Only data-out commands with a buffer have their bytes copied. The else branch pushes an
        // empty vector so that dataOut[i] always belongs to cdbs[i].
        if (srb.flags == aspi::SRB_DIR_OUT && srb.bufPointer)
            dataOut.emplace_back(srb.bufPointer, srb.bufPointer + srb.bufLen);
        else
            dataOut.emplace_back();
    }
    void clear()
    {
        cdbs.clear();
        dataOut.clear();
    }
    /// Status page reads, by page code as sent (low six bits).
    [[nodiscard]] std::vector<std::uint8_t> pageReads() const
    {
        // Byte 2 of a MODE SENSE(6) CDB holds the page control bits and the page code.
        std::vector<std::uint8_t> pages;
        for (const auto& cdb : cdbs)
            if (cdb[0] == scsi::kModeSense6)
                pages.push_back(cdb[2]);
        return pages;
    }
    [[nodiscard]] std::vector<std::uint8_t> controlSubs() const
    {
        std::vector<std::uint8_t> subs;
        for (const auto& cdb : cdbs)
            if (cdb[0] == scsi::kVendorControl)
                subs.push_back(cdb[2]);
        return subs;
    }
};

struct LogLine {
    int bus, target;
    QString text;
};

// Keeps each line with its bus and target, so tests can check the address a message was filed
// under.
class RecordingLog final : public EventLogSink {
public:
    void addLogEntry(int bus, int target, const QString& text) override
    {
        lines.push_back({bus, target, text});
    }
    [[nodiscard]] QStringList texts() const
    {
        QStringList out;
        for (const auto& l : lines)
            out << l.text;
        return out;
    }
    std::vector<LogLine> lines;
};

class RecordingMail final : public MailSink {
public:
    void queueMailEvent(int, int, const QString& text) override { queued << text; }
    // Joins everything queued since the last flush into one '|'-separated entry of sent. flushes
    // counts every call, including calls with nothing queued.
    void sendPendingMail() override
    {
        if (!queued.isEmpty())
            sent << queued.join(u'|');
        queued.clear();
        ++flushes;
        // What the event loop of the mail wait runs, once.
        if (auto during = std::exchange(duringSend, nullptr))
            during();
    }
    std::function<void()> duringSend;
    QStringList queued;
    QStringList sent;
    int flushes = 0;
};

// A rate of 1,000,000 blocks per second, the figure the scan-percentage arithmetic below uses; all
// other fields keep their defaults.
sim::EnclosureState enclosureState()
{
    sim::EnclosureState s;
    s.rate = 1'000'000;
    return s;
}

/// One adapter with the enclosures at targets 1, 2, ...
sim::Scenario onOneAdapter(const std::vector<sim::EnclosureState>& enclosures)
{
    // Every enclosure sits on adapter 0 at targets 1, 2 and so on, in the order given.
    sim::Scenario scenario;
    scenario.adapters = {QStringLiteral("Sim Adapter")};
    int target = 1;
    for (const auto& state : enclosures) {
        sim::ScenarioDevice device;
        device.ha = 0;
        device.target = target++;
        device.enclosure = state;
        scenario.devices.push_back(device);
    }
    return scenario;
}

/// One simulated bus with the enclosures given, discovered and polled by a
/// poller wired to recording fakes. Simulated time and the poll clock move
/// together.
class PollRig {
public:
    // Member order matters here. wire and sim are constructed before this body hooks sim.onCommand
    // to wire. poller is declared last, so it is destroyed before the table, settings and fakes it
    // was constructed with.
    explicit PollRig(std::vector<sim::EnclosureState> enclosures = {enclosureState()},
                     std::uint32_t startTick = 100'000)
        : sim(onOneAdapter(enclosures))
    {
        sim.clock.setTick(startTick);
        sim.onCommand = [this](const aspi::SrbExecScsiCmd& srb) { wire.record(srb); };
        sim.transport.load();
        poller =
            std::make_unique<Poller>(table, sim.commands, sim.clock, settings, log, mail, host);
        host.attach(*poller, table);
        host.prompt = &prompt;
        // A rescan the poller asks for runs discover again, which rebuilds the table and runs a
        // new initial poll.
        host.onRescan = [this] { discover(); };
        discover();
        // Selects the first enclosure, index 0, once start-up is done.
        host.selected = 0;
    }

    /// Discovery and the initial poll, as start-up and Rescan run them.
    void discover()
    {
        // Discovery row i goes into cells row i + 1, because row 0 is the title row.
        const auto rows = scanEnclosures(sim.transport, sim.commands, table);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            host.cells[static_cast<int>(i) + 1][kColumnHost] = rows[i].hostBus;
            host.cells[static_cast<int>(i) + 1][kColumnTarget] = rows[i].targetId;
        }
        // Cleared after discovery so the wire holds only the initial poll's commands.
        wire.clear();
        poller->runInitialPoll();
    }

    /// Lets time pass, then runs one timed poll.
    void poll(std::chrono::milliseconds after = 10s)
    {
        // The bus and the clock move by the same amount so the sim's progress and the poller's
        // elapsed ticks agree.
        sim.bus->advance(after);
        sim.clock.advance(static_cast<std::uint32_t>(after.count()));
        poller->pollAll();
    }

    void ctl(const QString& line)
    {
        bool ok = false;
        // ok reports whether the bus accepted the line; a rejected line fails the test and prints
        // the bus's answer.
        const QString answer = sim.bus->ctl(sim::splitCommandLine(line), &ok);
        ASSERT_TRUE(ok) << line.toStdString() << ": " << answer.toStdString();
    }

    // Index 0 is the first enclosure, which is list row 1 under the title row.
    QString cell(int index = 0) const { return host.statusListCell(index + 1, kColumnStatus); }
    DeviceEntry& entry(int index = 0) { return table.entries[static_cast<std::size_t>(index)]; }

    Wire wire;
    SimBusFixture sim; ///< its clock is the poll's clock too
    DeviceTable table;
    Settings settings;
    RecordingLog log;
    RecordingMail mail;
    ScriptedPrompt prompt;
    PollRecorder host;
    std::unique_ptr<Poller> poller;
};

TEST(Poll, BlockModeReadsOneStatusBlockPerPoll)
{
    PollRig rig;
    // Initial poll: the extended page decides the block length.
    EXPECT_EQ(rig.wire.pageReads(), (std::vector<std::uint8_t>{0x36, 0x39}));
    // Byte 4 of the MODE SENSE(6) CDB is the allocation length. Here it is the long status block's
    // length, because the extended page was found.
    EXPECT_EQ(rig.wire.cdbs[1][4], page::kStatusBlockLong);
    EXPECT_EQ(rig.entry().blockValid, 1);
    EXPECT_EQ(rig.entry().hasExtendedPage, 1);
    EXPECT_EQ(rig.cell(), "OK");
    EXPECT_TRUE(rig.log.lines.empty());
    EXPECT_TRUE(rig.host.popUps.empty());

    rig.wire.clear();
    rig.poll();
    EXPECT_EQ(rig.wire.pageReads(), (std::vector<std::uint8_t>{0x39}));
    EXPECT_EQ(rig.host.timer, (std::vector<bool>{false, true, false, true}));
    EXPECT_EQ(rig.host.menus, (std::vector<bool>{false}));
}

TEST(Poll, ShortBlockWithoutTheExtendedPage)
{
    auto state = enclosureState();
    // Without the extended page, the block is read at its short length on both the initial poll
    // and the timed polls.
    state.extendedPage = false;
    PollRig rig({state});
    EXPECT_EQ(rig.entry().hasExtendedPage, 0);
    EXPECT_EQ(rig.wire.cdbs[1][4], page::kStatusBlockShort);
    rig.wire.clear();
    rig.poll();
    ASSERT_EQ(rig.wire.pageReads(), (std::vector<std::uint8_t>{0x39}));
    EXPECT_EQ(rig.wire.cdbs[0][4], page::kStatusBlockShort);

    // The scan percentage then comes from the progress page and the
    // logical drive's capacity: 10 s at 1,000,000 blocks/s of 321,672,960.
    rig.ctl(QStringLiteral("start 0:1 scan1"));
    rig.poll();
    // 10,000,000 of 321,672,960 blocks is 3.1 %, shown as a whole number.
    EXPECT_EQ(rig.cell(), "HDD1 scanning  3%");
    EXPECT_EQ(rig.log.texts(), QStringList{"HDD1 scan started."});
}

TEST(Poll, PerPageFallbackIsNeverDeclaredOffline)
{
    auto state = enclosureState();
    // With statusBlock off the block read fails, so discovery leaves the entry in per-page mode.
    state.statusBlock = false;
    PollRig rig({state});
    EXPECT_EQ(rig.entry().blockValid, 0);
    // F6, the failed F9, then the pages one by one.
    EXPECT_EQ(rig.wire.pageReads(),
              (std::vector<std::uint8_t>{0x36, 0x39, 0x3A, 0x3B, 0x3C, 0x3E, 0x36, 0x3D}));
    EXPECT_EQ(rig.cell(), "OK");
    // Compared against the zeroed cache, yet no "inserted" and no mode change.
    EXPECT_TRUE(rig.log.lines.empty()) << rig.log.texts().join('\n').toStdString();

    // Even with every read silenced for 100 s, a per-page entry triggers no rescan.
    rig.ctl(QStringLiteral("silence 0:1 all"));
    for (int i = 0; i < 10; ++i)
        rig.poll();
    EXPECT_EQ(rig.host.rescans, 0);
    // Nothing read: the old bytes stay, nothing is reported.
    EXPECT_TRUE(rig.log.lines.empty());

    rig.ctl(QStringLiteral("silence 0:1 none"));
    rig.ctl(QStringLiteral("pull 0:1 2"));
    rig.poll();
    ASSERT_EQ(rig.log.lines.size(), 1u);
    EXPECT_TRUE(rig.log.lines[0].text.startsWith("HDD2 was removed: HITACHI HDS722516VLAT80 V34O"));
    EXPECT_EQ(rig.entry().blockValid, 0); // the mode only changes on Rescan
}

TEST(Poll, ThirtySecondsOfFailedBlockReadsRediscover)
{
    PollRig rig;
    rig.ctl(QStringLiteral("silence 0:1 block"));
    rig.poll();
    EXPECT_EQ(rig.cell(), "No HDD"); // one failed read shows at once
    // The first failed read also pops the window up once.
    EXPECT_EQ(rig.host.popUps.size(), 1u);
    rig.poll();
    rig.poll(); // 30 s since the last good read: not yet more than 30 s
    EXPECT_EQ(rig.host.rescans, 0);
    rig.ctl(QStringLiteral("silence 0:1 none"));
    rig.ctl(QStringLiteral("silence 0:1 block"));
    // 30 s plus 1 ms since the last good read is past the limit, so this poll asks for a rescan.
    rig.poll(1ms);
    EXPECT_EQ(rig.host.rescans, 1);
    // Rescan ran discovery and the initial poll, which now falls back to
    // per-page reads because the block still fails.
    EXPECT_EQ(rig.entry().blockValid, 0);
    EXPECT_EQ(rig.cell(), "OK");
    // No information refresh in the poll that declared the enclosure offline.
    EXPECT_TRUE(rig.host.refreshes.empty());
}

TEST(Poll, AFailedReadRightAfterStartUpIsNotOffline)
{
    // The initial poll's good read starts the 30 seconds, whatever the tick.
    PollRig rig({enclosureState()}, 0x7000'0000);
    rig.ctl(QStringLiteral("silence 0:1 block"));
    // Only 1 s has passed since the initial poll's good read, far from 30 s, even though the start
    // tick is large.
    rig.poll(1s);
    EXPECT_EQ(rig.host.rescans, 0);
}

TEST(Poll, OfflineClockSurvivesTickWrap)
{
    // Starts 4096 ms before the 32-bit tick wraps, so the first 10-second poll reads after the
    // wrap.
    PollRig rig({enclosureState()}, 0xFFFF'F000u);
    rig.poll();
    rig.ctl(QStringLiteral("silence 0:1 block"));
    // 20 s since the last good read, which is within the limit.
    rig.poll(20s);
    EXPECT_EQ(rig.host.rescans, 0);
    // 31 s since the last good read, counted across the wrap, is over 30 s, so a rescan follows.
    rig.poll(11s);
    EXPECT_EQ(rig.host.rescans, 1);
}

TEST(Poll, PendingStartRebuildIsSentAfterAGoodBlockRead)
{
    PollRig rig;
    rig.entry().pendingAction = kPendingStartRebuild;
    // The silenced block read means this poll has no good read, so the pending start must wait.
    rig.ctl(QStringLiteral("silence 0:1 block"));
    rig.wire.clear();
    rig.poll();
    EXPECT_TRUE(rig.wire.controlSubs().empty()); // kept for the next good read
    EXPECT_EQ(rig.entry().pendingAction, kPendingStartRebuild);

    rig.ctl(QStringLiteral("silence 0:1 none"));
    rig.wire.clear();
    rig.poll();
    // A rebuild start sends the source-disk sub-command first, then the operation block.
    EXPECT_EQ(rig.wire.controlSubs(),
              (std::vector<std::uint8_t>{control::kHdd1AsSource, control::kOperation}));
    const auto& block = rig.wire.dataOut.back();
    ASSERT_EQ(block.size(), control::kBlockLength);
    EXPECT_EQ(block[2], static_cast<std::uint8_t>(Operation::Rebuild));
    EXPECT_EQ(block[3], 1);
    EXPECT_EQ(rig.entry().pendingAction, kPendingNone);

    // The start of the rebuild is logged on the next poll, once the status shows it running.
    rig.poll();
    EXPECT_TRUE(rig.log.texts().contains("Rebuilding from HDD1 to HDD2."))
        << rig.log.texts().join('\n').toStdString();
}

TEST(Poll, PendingReidentifyAndPerPageMode)
{
    PollRig rig;
    rig.entry().pendingAction = kPendingReidentify;
    rig.poll();
    EXPECT_EQ(rig.host.identityRefreshes, std::vector<int>{0});
    EXPECT_EQ(rig.entry().pendingAction, kPendingNone);
    // The target cell after the re-identify matches what refreshedTargetText reads from the
    // device.
    EXPECT_EQ(refreshedTargetText(rig.sim.commands, rig.entry()),
              rig.host.statusListCell(1, kColumnTarget));

    auto state = enclosureState();
    state.statusBlock = false;
    // In per-page mode the re-identify is not done, and the action stays pending.
    PollRig perPage({state});
    perPage.entry().pendingAction = kPendingReidentify;
    perPage.poll();
    EXPECT_TRUE(perPage.host.identityRefreshes.empty());
    EXPECT_EQ(perPage.entry().pendingAction, kPendingReidentify);
}

TEST(Poll, StatusSummaryEverySaveLogHours)
{
    struct Case {
        int hours;
        std::chrono::milliseconds after;
        bool written;
        std::uint32_t startTick = 100'000;
    };
    // The last two start just before the tick wraps and poll after it.
    for (const Case c : {Case{12, 12h, false}, Case{12, 12h + 1ms, true}, Case{0, 24h, false},
                         Case{1, 1h + 1ms, true}, Case{1, 1h, false, 0xFFFF'FFF0u},
                         Case{1, 1h + 1ms, true, 0xFFFF'FFF0u}}) {
        SCOPED_TRACE(testing::Message() << c.hours << " h from tick " << c.startTick);
        PollRig rig({enclosureState()}, c.startTick);
        rig.settings.saveLogHours = c.hours;
        rig.poll(c.after);
        EXPECT_EQ(!rig.log.lines.empty(), c.written);
        if (c.written) {
            EXPECT_EQ(rig.log.texts(),
                      (QStringList{"0 - Sim Adapter, 1 - ORBEX DUPLEX GUARD 139B OK.",
                                   "HDD1 is OK. (HITACHI HDS722516VLAT80 V34O 153.4 GB)",
                                   "HDD2 is OK. (HITACHI HDS722516VLAT80 V34O 153.4 GB)"}));
            EXPECT_EQ(rig.log.lines[0].bus, 0);
            EXPECT_EQ(rig.log.lines[0].target, 1);
            // The summary tick recorded is the tick of the poll that wrote it.
            EXPECT_EQ(rig.poller->lastSummaryTick(), rig.sim.clock.tickCount());
        }
    }
}

TEST(Poll, SummaryTakesTheAdapterNameFromTheFirstRowOfItsAdapter)
{
    // The second enclosure gets HDD2 state 0 and Fan3 state 0. The summary words these as missing
    // and failed, and its header says Warning.
    auto second = enclosureState();
    second.disks[1].state = 0;
    second.fans[2].state = 0;
    PollRig rig({enclosureState(), second});
    rig.poller->writeStatusSummary();
    const QStringList texts = rig.log.texts();
    ASSERT_GE(texts.size(), 7);
    EXPECT_EQ(texts[3], "0 - Sim Adapter, 2 - ORBEX DUPLEX GUARD 139B Warning.");
    EXPECT_EQ(texts[5], "HDD2 does not exist.");
    EXPECT_EQ(texts[6], "Fan3 failed.");
}

TEST(Poll, PullingHdd2IsLoggedMailedShownAndPopsUp)
{
    PollRig rig({enclosureState(), enclosureState()});
    rig.settings.enableMailNotify = true;
    rig.host.selected = 1; // the second enclosure is selected
    rig.host.infoShowing = true;
    // Only the disk at 0:1 is pulled; the second enclosure stays healthy.
    rig.ctl(QStringLiteral("pull 0:1 2"));
    rig.poll();
    ASSERT_EQ(rig.log.lines.size(), 1u);
    EXPECT_EQ(rig.log.lines[0].text, "HDD2 was removed: HITACHI HDS722516VLAT80 V34O 153.4 GB");
    EXPECT_EQ(rig.log.lines[0].bus, 0);
    EXPECT_EQ(rig.log.lines[0].target, 1);
    EXPECT_EQ(rig.mail.sent,
              QStringList{"HDD2 was removed: HITACHI HDS722516VLAT80 V34O 153.4 GB"});
    EXPECT_EQ(rig.mail.flushes, 2); // once per enclosure
    EXPECT_EQ(rig.cell(0), "Single HDD");
    EXPECT_EQ(rig.host.codes[0], status::kSingleHdd);
    EXPECT_EQ(rig.host.popUps, std::vector<int>{0});
    // The pop-up selected the first enclosure: its refresh is a full one.
    ASSERT_EQ(rig.host.refreshes.size(), 1u);
    // The refresh of index 0 is a full one because the pop-up changed the selection.
    EXPECT_EQ(rig.host.refreshes[0], (std::pair<int, bool>{0, true}));

    rig.poll();
    EXPECT_EQ(rig.host.popUps.size(), 1u); // no change, no pop-up
    EXPECT_EQ(rig.host.refreshes.back(), (std::pair<int, bool>{0, false}));

    // A new disk in a degraded mirror: the user is told to rebuild onto it.
    rig.settings.errorPopup = false;
    rig.ctl(QStringLiteral("insert 0:1 2"));
    rig.prompt.expect({QStringLiteral("Host: 0, Target: 1\r\n\r\nPlease make sure the Disk2 as "
                                      "Target disk.\r\nIf Disk2 set as Target disk, please "
                                      "Click \"Rebuild\" button."),
                       QStringLiteral("WARNING"), PromptIcon::Warning, PromptButtons::Ok,
                       PromptAnswer::Ok});
    rig.poll();
    EXPECT_TRUE(rig.prompt.done());
    EXPECT_EQ(rig.log.texts().last(), "HDD2 was inserted: HITACHI HDS722516VLAT80 V34O 153.4 GB");
    EXPECT_EQ(rig.cell(0), "OK");
    // errorPopup is off, so the insertion pops nothing up.
    EXPECT_EQ(rig.host.popUps.size(), 1u);
}

TEST(Poll, RebuildToCompletion)
{
    auto state = enclosureState();
    state.rate = 321'672'960 / 95; // about 7 % of the disk per 10-second poll
    PollRig rig({state});
    rig.ctl(QStringLiteral("start 0:1 rebuild"));
    rig.poll();
    EXPECT_TRUE(rig.cell().startsWith("Rebuilding  ")) << rig.cell().toStdString();
    EXPECT_EQ(rig.host.codes[0], status::kOperationRunning);
    // Polls until the status code leaves kOperationRunning, at most 20 more times.
    for (int i = 0; i < 20 && rig.host.codes[0] == status::kOperationRunning; ++i)
        rig.poll();
    EXPECT_EQ(rig.cell(), "OK");

    // The start line is taken as it was logged; only its prefix is checked below.
    QStringList expected{rig.log.texts().value(0)};
    for (int p = 10; p <= 90; p += 10)
        expected << QStringLiteral("%1% rebuilt.").arg(p);
    expected << "Rebuilding completed.";
    const QStringList texts = rig.log.texts();
    EXPECT_TRUE(texts.value(0).startsWith("Rebuilding")) << texts.join('\n').toStdString();
    QStringList withoutHundred = texts;
    // Any 100% line is dropped so the comparison does not depend on it.
    withoutHundred.removeAll("100% rebuilt.");
    EXPECT_EQ(withoutHundred, expected) << texts.join('\n').toStdString();
    // Start, every change of code and the end popped the window up.
    EXPECT_GE(rig.host.popUps.size(), 2u);
    // Completion resets the entry's reported percent and its rate-sample tick.
    EXPECT_EQ(rig.entry().lastReportedPercent, 0);
    EXPECT_EQ(rig.entry().sampleTickPrev, 0u);
}

TEST(Poll, CompareEndIsAcknowledgedAndSelectsTheEnclosure)
{
    PollRig rig({enclosureState(), enclosureState()});
    rig.host.infoShowing = true;
    // The compare runs on the second enclosure, at target 2.
    rig.ctl(QStringLiteral("start 0:2 compare"));
    rig.poll();
    EXPECT_TRUE(rig.log.texts().contains("Compare started."));
    rig.wire.clear();
    for (int i = 0; i < 60 && !rig.log.texts().contains("HDDs compare completed."); ++i)
        rig.poll();
    EXPECT_TRUE(rig.log.texts().contains("HDDs compare completed."))
        << rig.log.texts().join('\n').toStdString();
    const auto subs = rig.wire.controlSubs();
    // The poll that saw the compare end sent the acknowledge sub-command.
    EXPECT_NE(std::find(subs.begin(), subs.end(), control::kAcknowledgeCompareEnd), subs.end());
    EXPECT_FALSE(rig.host.selections.empty());
    // Completion selected index 1, the enclosure at target 2.
    EXPECT_EQ(rig.host.selections.back(), 1);
    EXPECT_EQ(rig.host.selectedTarget(), 2);
}

TEST(Poll, BadSectorDuringAScanIsReportedAndResumedWhenAsked)
{
    PollRig rig;
    // The recorder answers yes when asked whether to continue the scan.
    rig.host.continueScan = true;
    rig.ctl(QStringLiteral("badsector 0:1 1 5000000"));
    rig.ctl(QStringLiteral("start 0:1 scan1"));
    rig.wire.clear();
    for (int i = 0; i < 5; ++i)
        rig.poll();
    EXPECT_TRUE(rig.log.texts().contains("HDD1 scan started."))
        << rig.log.texts().join('\n').toStdString();
    EXPECT_TRUE(rig.log.texts().contains("HDD1 has bad sector at LBA 5000000."))
        << rig.log.texts().join('\n').toStdString();
    bool resumed = false;
    for (std::size_t i = 0; i < rig.wire.cdbs.size(); ++i) {
        const auto& out = rig.wire.dataOut[i];
        // A resume is a control block for the HDD1 scan whose 32-bit big-endian LBA at offset 8 is
        // one past the bad sector: 5,000,000 + 1.
        if (rig.wire.cdbs[i][0] == scsi::kVendorControl && out.size() == control::kBlockLength
            && out[2] == static_cast<std::uint8_t>(Operation::ScanHdd1)
            && readBe32(out.data() + 8) == 5000001)
            resumed = true;
    }
    EXPECT_TRUE(resumed);
}

/// The commands of one poll in order: page reads as "P3A", vendor control
/// commands as "CF5".
QStringList wireTrace(const Wire& wire)
{
    // Other commands are left out. Page and sub-command bytes print as two upper-case hex digits,
    // so 0x3a becomes P3A.
    QStringList trace;
    for (const auto& cdb : wire.cdbs) {
        if (cdb[0] == scsi::kModeSense6)
            trace << QStringLiteral("P%1").arg(cdb[2], 2, 16, QLatin1Char('0')).toUpper();
        else if (cdb[0] == scsi::kVendorControl)
            trace << QStringLiteral("C%1").arg(cdb[2], 2, 16, QLatin1Char('0')).toUpper();
    }
    return trace;
}

TEST(Poll, PerPageModeSendsEachPagesCommandsAsThePageIsProcessed)
{
    struct Case {
        const char* name;
        const char* start;
        const char* fault; ///< before the poll whose trace is checked
        const char* logged;
        QStringList trace;
    };
    const Case cases[] = {
        // The acknowledgement follows the array page that showed the end.
        {"compare end",
         "start 0:1 compare",
         nullptr,
         "HDDs compare completed.",
         {"P3A", "P3B", "P3C", "CF5", "P3E", "P36", "P3D"}},
        // The continuation follows the environment page and its bad-sector page.
        {"scan resume",
         "start 0:1 scan1",
         "badsector 0:1 1 7777",
         "HDD1 has bad sector at LBA 7777.",
         {"P3A", "P3B", "P3C", "P3E", "P38", "CFA", "P36", "P3D"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = enclosureState();
        state.statusBlock = false;
        PollRig rig({state});
        rig.host.continueScan = true;
        rig.ctl(QString::fromLatin1(c.start));
        rig.poll();
        // Polls until the message appears, at most 60 times. The wire is cleared first so the
        // trace holds only the final poll, and a fault line, when given, is injected again before
        // each poll.
        for (int i = 0; i < 60 && !rig.log.texts().contains(QString::fromLatin1(c.logged)); ++i) {
            if (c.fault)
                rig.ctl(QString::fromLatin1(c.fault));
            rig.wire.clear();
            rig.poll();
        }
        ASSERT_TRUE(rig.log.texts().contains(QString::fromLatin1(c.logged)))
            << rig.log.texts().join('\n').toStdString();
        EXPECT_EQ(wireTrace(rig.wire), c.trace);
    }
}

TEST(Poll, AStickyBadSectorAlarmContinuesTheScanOnlyOnce)
{
    PollRig rig;
    rig.host.continueScan = true;
    rig.ctl(QStringLiteral("start 0:1 scan1"));
    rig.poll();
    rig.wire.clear();
    // An enclosure that keeps reporting the same bad block on every poll.
    for (int i = 0; i < 4; ++i) {
        // The same bad LBA is injected again before each of the four polls.
        rig.ctl(QStringLiteral("badsector 0:1 1 7777"));
        rig.poll();
    }
    int resumes = 0;
    for (std::size_t i = 0; i < rig.wire.cdbs.size(); ++i) {
        const auto& out = rig.wire.dataOut[i];
        // Counts control blocks that resume at 7778, one past the bad sector.
        if (rig.wire.cdbs[i][0] == scsi::kVendorControl && out.size() == control::kBlockLength
            && readBe32(out.data() + 8) == 7778)
            ++resumes;
    }
    // Each report is logged, but the scan is resumed only once.
    EXPECT_EQ(resumes, 1);
    EXPECT_EQ(rig.log.texts().count("HDD1 has bad sector at LBA 7777."), 4);
}

TEST(Poll, ArrangementWarningOnceBetweenDiscoveries)
{
    PollRig rig;
    rig.ctl(QStringLiteral("arrangement 0:1 move"));
    rig.prompt.expect({QStringLiteral("Host: 0, Target: 1\r\n\r\nPlease move Disk2 to Disk1!"),
                       QStringLiteral("WARNING"), PromptIcon::Warning, PromptButtons::Ok,
                       PromptAnswer::Ok});
    rig.poll();
    // A second poll with the disks still misplaced shows no second warning.
    rig.poll();
    EXPECT_TRUE(rig.prompt.done());
    EXPECT_EQ(rig.prompt.shown().size(), 1u);
    // Discovery clears the flag; its own initial poll shows nothing.
    rig.discover();
    EXPECT_EQ(rig.prompt.shown().size(), 1u);
}

TEST(Poll, ARescanInsideTheMailWaitLeavesTheNewTableAlone)
{
    PollRig rig({enclosureState(), enclosureState()});
    rig.settings.enableMailNotify = true;
    rig.settings.errorPopup = true;
    rig.ctl(QStringLiteral("pull 0:1 2"));
    // While the removal is mailed, the first enclosure leaves the bus and a
    // rescan runs: slot 0 now holds the healthy second enclosure.
    rig.mail.duringSend = [&rig] {
        rig.ctl(QStringLiteral("leave 0:1"));
        // discover runs here inside the mail flush, in the middle of the outer poll.
        rig.discover();
    };
    rig.poll();
    EXPECT_EQ(rig.mail.sent,
              QStringList{"HDD2 was removed: HITACHI HDS722516VLAT80 V34O 153.4 GB"});
    // After the nested rescan, slot 0 holds only target 2, and the outer poll must not apply the
    // removal at 0:1 to it.
    ASSERT_EQ(rig.table.count, 1);
    EXPECT_EQ(rig.entry(0).targetId, 2);
    EXPECT_EQ(rig.cell(0), "OK");
    EXPECT_EQ(rig.host.codes[0], status::kOk);
    EXPECT_EQ(rig.entry(0).lastStatusCode, status::kOk);
    EXPECT_EQ(rig.host.rescans, 0);
    const std::size_t popUps = rig.host.popUps.size();
    const qsizetype lines = rig.log.lines.size();
    // A further poll neither pops up nor logs, so no stale change is left over.
    rig.poll();
    EXPECT_EQ(rig.host.popUps.size(), popUps);
    EXPECT_EQ(rig.log.lines.size(), lines);
    EXPECT_EQ(rig.cell(0), "OK");
}

TEST(Poll, AnEnclosureLeavingTheBusIsLoggedMailedShownAndWelcomedBack)
{
    for (const bool failNotify : {true, false}) {
        SCOPED_TRACE(failNotify ? "FailNotify on" : "FailNotify off");
        PollRig rig({enclosureState(), enclosureState()});
        rig.settings.enableMailNotify = true;
        rig.settings.failNotify = failNotify;
        QStringList firstCell;
        // Collects every text published for row index 0, so the not-responding text is seen even
        // though the rescan later replaces it.
        QObject::connect(rig.poller.get(), &Poller::statusUpdated,
                         [&](int index, const QString& text, int) {
                             if (index == 0)
                                 firstCell << text;
                         });
        rig.ctl(QStringLiteral("leave 0:1"));
        // Up to five polls, until the poller asks for a rescan.
        for (int i = 0; i < 5 && rig.host.rescans == 0; ++i)
            rig.poll();
        ASSERT_EQ(rig.host.rescans, 1);
        // Logged under its address before the rescan took its row away.
        ASSERT_EQ(rig.log.lines.size(), 1u) << rig.log.texts().join('\n').toStdString();
        EXPECT_EQ(rig.log.lines[0].text, "Enclosure is not responding.");
        EXPECT_EQ(rig.log.lines[0].bus, 0);
        EXPECT_EQ(rig.log.lines[0].target, 1);
        EXPECT_EQ(rig.mail.sent,
                  failNotify ? QStringList{"Enclosure is not responding."} : QStringList{});
        ASSERT_FALSE(firstCell.isEmpty());
        EXPECT_TRUE(firstCell.contains(kNotRespondingCellText))
            << firstCell.join('|').toStdString();
        EXPECT_EQ(statusCellColour(kNotRespondingCellText), TextColour::Red);
        // The rescan dropped 0:1, leaving one enclosure.
        EXPECT_EQ(rig.table.count, 1);

        rig.ctl(QStringLiteral("arrive 0:1"));
        // Rediscovery brings 0:1 back. Its return is logged under the same address, and the mail
        // count is unchanged.
        rig.discover();
        ASSERT_EQ(rig.table.count, 2);
        ASSERT_EQ(rig.log.lines.size(), 2u) << rig.log.texts().join('\n').toStdString();
        EXPECT_EQ(rig.log.lines[1].text, "Enclosure is responding again.");
        EXPECT_EQ(rig.log.lines[1].bus, 0);
        EXPECT_EQ(rig.log.lines[1].target, 1);
        EXPECT_EQ(rig.mail.sent.size(), failNotify ? 1 : 0);
        EXPECT_EQ(rig.cell(0), "OK");
        // The next poll logs nothing more.
        rig.poll();
        EXPECT_EQ(rig.log.lines.size(), 2u);
    }
}

TEST(Poll, TimedPollInsideAPollIsIgnored)
{
    PollRig rig;
    rig.settings.enableMailNotify = true;
    // The mail flush pumps events; a timer firing then must not start a
    // second poll in the middle of this one.
    struct ReentrantMail final : MailSink {
        Poller* poller = nullptr;
        int nested = 0;
        void queueMailEvent(int, int, const QString&) override {}
        void sendPendingMail() override
        {
            ++nested;
            poller->pollAll();
        }
    } mail;
    // Built separately so its mail sink can call back into it; rig.poller is never polled in this
    // test.
    Poller poller(rig.table, rig.sim.commands, rig.sim.clock, rig.settings, rig.log, mail,
                  rig.host);
    mail.poller = &poller;
    rig.wire.clear();
    poller.pollAll();
    // The flush ran once, so the nested pollAll returned without polling or flushing again.
    EXPECT_EQ(mail.nested, 1);
    // Only the outer poll's single status block read reached the bus.
    EXPECT_EQ(rig.wire.pageReads().size(), 1u);
}

} // namespace
} // namespace th::test
