/*
 * Drives the controller's compare and scan toggles against the fake enclosure and checks which
 * prompts and dialogs appear, which vendor control requests reach the enclosure and which host
 * calls follow. Each test queues its dialog steps with onDialog and its prompts on prompt before
 * calling toggleCompare or toggleScan, because the controller uses them in that order while it
 * runs. Results are read afterwards through controls(), which lists every vendor control request
 * in the order it was sent.
 */
#include "controller_fixture.h"

#include "maintenance/ui/array_dialogs.h"
#include "maintenance/ui/radio_group.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

namespace th::test {
namespace {

// Caption every compare prompt must carry; the scan prompts pass their own literal captions.
const QString kCompare = QStringLiteral("Compare HDDs");

// Builds the 16-byte data of an operation request: byte 2 selects the operation and byte 3 is 1 to
// start it or 0 to stop it, as the start and stop tests show. For example, operationBlock(4, 1)
// gives FA 01 04 01 01 followed by eleven zeros.
std::vector<std::uint8_t> operationBlock(std::uint8_t op, std::uint8_t start)
{
    std::vector<std::uint8_t> b(16, 0);
    b[0] = 0xFA;
    b[1] = 0x01;
    b[2] = op;
    b[3] = start;
    b[4] = 0x01;
    return b;
}

class CompareScanTest : public ControllerTest {
protected:
    /// Operation blocks and bare control commands, as (sub-function, data).
    std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> controls() const
    {
        std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> out;
        // The sub-function is taken from CDB byte 2; a bare command has no data, so it compares
        // equal to an empty vector.
        for (const auto& srb : sent(scsi::kVendorControl))
            out.emplace_back(srb.cdb[2], srb.dataOut);
        return out;
    }
    using Controls = std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>>;
};

// Each entry passes every check before its own, so together the cases fix the order: HDD1
// readiness, HDD2 readiness, mode, then the fresh operation read.
TEST_F(CompareScanTest, CompareRefusalsInOrder)
{
    struct Case {
        DeviceEntry entry;
        std::uint8_t freshOperation;
        const char* message;
    };
    const Case cases[] = {
        {EntryBuilder().disks(0, 0).mode(0), 3, "HDD1 is not ready!"},
        {EntryBuilder().disks(1, 2).mode(0), 3, "HDD2 is not ready!"},
        {EntryBuilder().disks(1, 1).mode(0), 3, "Only mirror mode supports compare!"},
        // The cache says idle, the fresh read says a scan runs.
        {EntryBuilder().disks(1, 1).mode(1), 3, "You can't compare HDDs now!"},
    };
    for (const Case& c : cases) {
        setEntry(c.entry);
        enc.progress[1] = c.freshOperation;
        prompt.expectError(QString::fromLatin1(c.message), kCompare);
        controller.toggleCompare();
    }
    EXPECT_TRUE(controls().empty());
    // Only the last case got as far as the fresh read.
    EXPECT_EQ(sent(scsi::kModeSense6).size(), 1u);
    // No case may open a dialog, so the driver has no steps queued.
    EXPECT_EQ(driver.shown, 0);
}

// With disks(1, 1) and mode(1) from the fixture, the dialog offers a single item, starts with
// nothing chosen and keeps OK disabled until that item is clicked.
TEST_F(CompareScanTest, CompareOffersHdd1AsPrimaryThenSelectsTheSourceAndStarts)
{
    onDialog([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Compare Disk");
        EXPECT_EQ(child<QLabel>(d, "lbTitleText")->text(), "Select the primary disk.");
        auto* group = child<RadioGroup>(d, "RadioGroup1");
        EXPECT_EQ(group->items(), QStringList{"HDD1 as primary."});
        EXPECT_EQ(group->itemIndex(), -1);
        EXPECT_TRUE(child<QCheckBox>(d, "cbContinueScan")->isHidden());
        auto* ok = child<QPushButton>(d, "OKBtn");
        EXPECT_FALSE(ok->isEnabled());
        group->button(0)->click();
        EXPECT_TRUE(ok->isEnabled());
        ok->click();
    });
    controller.toggleCompare();
    // The source selection goes out first as a bare 0xF3 command; the block that starts operation
    // 2 follows, and then the running compare look.
    EXPECT_EQ(controls(), (Controls{{0xF3, {}}, {0xFA, operationBlock(2, 1)}}));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"compare:running"}));
}

TEST_F(CompareScanTest, CancelledCompareSendsNothing)
{
    onDialog([](QDialog& d) { child<QPushButton>(d, "CancelBtn")->click(); });
    controller.toggleCompare();
    EXPECT_TRUE(controls().empty());
    EXPECT_TRUE(host.calls.empty());
}

// The failed selection still appears in the traffic, but no operation block follows and the host
// look is untouched.
TEST_F(CompareScanTest, AFailedSourceSelectionStartsNoCompare)
{
    enc.failingSubfunctions.insert(control::kHdd1AsSource);
    onDialog([](QDialog& d) {
        child<RadioGroup>(d, "RadioGroup1")->button(0)->click();
        child<QPushButton>(d, "OKBtn")->click();
    });
    controller.toggleCompare();
    EXPECT_EQ(controls(), (Controls{{0xF3, {}}}));
    EXPECT_TRUE(host.calls.empty());
}

// A cached operation byte of 2 turns the toggle into a stop question. Answered No, it sends
// nothing and makes no host call; answered Yes, it sends the stop block for operation 2, with the
// cursor made busy around it.
TEST_F(CompareScanTest, StoppingACompare)
{
    entry().cache.progressPage[1] = 2;
    prompt.expectQuestion("Stop the HDD compare?", kCompare, PromptAnswer::No);
    prompt.expectQuestion("Stop the HDD compare?", kCompare, PromptAnswer::Yes);
    controller.toggleCompare();
    EXPECT_TRUE(controls().empty());
    controller.toggleCompare();
    EXPECT_EQ(controls(), (Controls{{0xFA, operationBlock(2, 0)}}));
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"cursor:busy", "cursor:arrow", "compare:idle"}));
}

// With one disk ready, the dialog names that disk, hides the choice and enables OK at once.
// disks(0, 1) scans HDD2 with operation 4; disks(1, 2) scans HDD1 with operation 3.
TEST_F(CompareScanTest, ScanWithOneDiskNeedsNoChoice)
{
    struct Case {
        std::uint8_t hdd1, hdd2;
        const char* title;
        std::uint8_t op;
    };
    const Case cases[] = {{0, 1, "Prepare to scan HDD2.", 4}, {1, 2, "Prepare to scan HDD1.", 3}};
    for (const Case& c : cases) {
        setEntry(EntryBuilder().disks(c.hdd1, c.hdd2).mode(0));
        host.calls.clear();
        onDialog([&](QDialog& d) {
            EXPECT_EQ(d.windowTitle(), "Scan Disk");
            EXPECT_EQ(child<QLabel>(d, "lbTitleText")->text(), c.title);
            EXPECT_TRUE(child<RadioGroup>(d, "RadioGroup1")->isHidden());
            EXPECT_FALSE(child<QCheckBox>(d, "cbContinueScan")->isHidden());
            EXPECT_TRUE(child<QPushButton>(d, "OKBtn")->isEnabled());
            child<QPushButton>(d, "OKBtn")->click();
        });
        // Counted before the toggle because the traffic accumulates across the cases of this test.
        const std::size_t before = controls().size();
        controller.toggleScan();
        const Controls all = controls();
        ASSERT_EQ(all.size(), before + 1);
        EXPECT_EQ(all.back(), (std::pair<std::uint8_t, std::vector<std::uint8_t>>{
                                  0xFA, operationBlock(c.op, 1)}));
        EXPECT_EQ(host.calls,
                  (std::vector<std::string>{"scan:running", "scan:off", "compare:off"}));
    }
}

// With both disks ready, button 1 picks HDD2, so operation 4 starts, and the checked box turns the
// continuation on.
TEST_F(CompareScanTest, ScanChoiceAndContinueBox)
{
    onDialog([](QDialog& d) {
        EXPECT_EQ(child<QLabel>(d, "lbTitleText")->text(), "Select the disk to scan.");
        auto* group = child<RadioGroup>(d, "RadioGroup1");
        EXPECT_EQ(group->items(), (QStringList{"Scan HDD1.", "Scan HDD2."}));
        EXPECT_FALSE(child<QPushButton>(d, "OKBtn")->isEnabled());
        group->button(1)->click();
        child<QCheckBox>(d, "cbContinueScan")->click();
        child<QPushButton>(d, "OKBtn")->click();
    });
    controller.toggleScan();
    EXPECT_EQ(controls(), (Controls{{0xFA, operationBlock(4, 1)}}));
    EXPECT_TRUE(controller.continueScanOnBadSector());

    // Preparing the compare dialog hides the box, and with it the continuation.
    onDialog([](QDialog& d) { child<QPushButton>(d, "CancelBtn")->click(); });
    // Even though this dialog is cancelled, preparing it already clears the continuation.
    controller.toggleCompare();
    EXPECT_FALSE(controller.continueScanOnBadSector());
}

TEST_F(CompareScanTest, ACancelledScanDialogLeavesNoContinuation)
{
    onDialog([](QDialog& d) {
        child<QCheckBox>(d, "cbContinueScan")->click();
        child<QPushButton>(d, "CancelBtn")->click();
    });
    controller.toggleScan();
    EXPECT_FALSE(controller.continueScanOnBadSector());
    EXPECT_TRUE(controls().empty());
}

TEST_F(CompareScanTest, NoDiskToScan)
{
    setEntry(EntryBuilder().disks(2, 0));
    prompt.expectError("No HDD to scan!", "Scan Disk");
    controller.toggleScan();
    EXPECT_EQ(driver.shown, 0);
}

// The cases give the stop blocks per scan state: operation(3, 1, 1) stops 3 and then 4,
// operation(3, 0, 1) stops only 4, and adding extended(1) stops only 3.
TEST_F(CompareScanTest, StoppingAScanStopsEveryScanningDisk)
{
    struct Case {
        DeviceEntry entry;
        Controls stops;
    };
    const Case cases[] = {
        {EntryBuilder().disks(1, 1).operation(3, 1, 1),
         {{0xFA, operationBlock(3, 0)}, {0xFA, operationBlock(4, 0)}}},
        {EntryBuilder().disks(1, 1).operation(3, 0, 1), {{0xFA, operationBlock(4, 0)}}},
        {EntryBuilder().disks(1, 1).operation(3, 1, 1).extended(1), {{0xFA, operationBlock(3, 0)}}},
    };
    for (const Case& c : cases) {
        setEntry(c.entry);
        // The box is shown and checked before every case, so the later expectation proves that
        // stopping clears the continuation.
        controller.selectDiskDialog().cbContinueScan().show();
        controller.selectDiskDialog().cbContinueScan().setChecked(true);
        const std::size_t before = controls().size();
        host.calls.clear();
        prompt.expectQuestion("Stop the HDD scan?", "Scan HDD", PromptAnswer::Yes);
        controller.toggleScan();
        const Controls all = controls();
        EXPECT_EQ(Controls(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.stops);
        EXPECT_FALSE(controller.continueScanOnBadSector());
        EXPECT_EQ(host.calls, (std::vector<std::string>{"scan:idle", "scan:off"}));
    }
}

// When the stop request fails, only the scan enable is reset; the scan:idle look never comes.
TEST_F(CompareScanTest, AScanThatDidNotStopKeepsItsLook)
{
    setEntry(EntryBuilder().disks(1, 1).operation(3, 1, 0));
    enc.failingSubfunctions.insert(control::kOperation);
    prompt.expectQuestion("Stop the HDD scan?", "Scan HDD", PromptAnswer::Yes);
    controller.toggleScan();
    EXPECT_EQ(host.calls, (std::vector<std::string>{"scan:off"}));
}

} // namespace
} // namespace th::test
