/*
 * Drives the controller's firmware update through the file dialog, the prompts and the fake
 * enclosure. It then checks the commands sent, the log, the host and power calls, and the entry
 * left behind. chooseImage writes an image file and points the fake file dialog at it. The expect
 * helpers queue the prompts in the order the update asks them, so a test queues every question
 * before calling updateFirmware. Image writes and program commands are both WRITE BUFFER requests,
 * told apart by the buffer id in CDB byte 2.
 */
#include "controller_fixture.h"
#include "support/firmware_image.h"

#include <QFile>
#include <QTemporaryDir>

namespace th::test {
namespace {

const QString kUpdate = QStringLiteral("Update Firmware");

class FirmwareTest : public ControllerTest {
protected:
    // The temporary directory must exist, since every chosen image file is created inside it.
    FirmwareTest() { EXPECT_TRUE(dir.isValid()); }

    /// Writes an image file and makes the file dialog return it.
    void chooseImage(std::size_t size, const char* version = "140B", const char* id = "Q453",
                     const char* tag = "RAID")
    {
        const QByteArray bytes =
            test::FirmwareImageBuilder(size).numbered().id(id).tag(tag).version(version).bytes();
        // The counter gives each call a new file name, so a test that chooses several images never
        // reuses an earlier path.
        files.openName = dir.filePath(QStringLiteral("image%1.bin").arg(++fileCount));
        QFile f(files.openName);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // Kept so a test can compare it byte for byte with the data carried by the image write.
        written = bytes;
    }

    // The question text takes the stored revision first and the image version second.
    void expectSure(const char* from, const char* to, PromptAnswer answer = PromptAnswer::Yes)
    {
        prompt.expectQuestion(
            QStringLiteral("You will update firmware from %1 to %2. Are you sure?")
                .arg(QLatin1String(from), QLatin1String(to)),
            "Update Frimware", answer);
    }
    void expectReboot(PromptAnswer answer)
    {
        prompt.expectQuestion(
            "Firmware has been updated! You should reboot the computer. Reboot now?", kUpdate,
            answer);
    }
    void expectShutdown(PromptAnswer answer)
    {
        prompt.expectQuestion(
            "You must turn off the Twin Harbor and power on again. Shut down your "
            "computer now?",
            kUpdate, answer);
    }

    std::vector<RecordedSrb> imageWrites() const
    {
        std::vector<RecordedSrb> out;
        for (const auto& srb : sent(scsi::kWriteBuffer))
            if (srb.cdb[2] == buffer::kFirmwareImageId)
                out.push_back(srb);
        return out;
    }
    std::vector<RecordedSrb> programs() const
    {
        std::vector<RecordedSrb> out;
        for (const auto& srb : sent(scsi::kWriteBuffer))
            if (srb.cdb[2] == buffer::kFirmwareProgramId)
                out.push_back(srb);
        return out;
    }
    // Reads the four revision bytes of the first table entry, which a successful update replaces.
    std::string revision() const
    {
        return std::string(table.entries[0].firmwareRevision.data(), 4);
    }

    QTemporaryDir dir;
    int fileCount = 0;
    QByteArray written;
};

TEST_F(FirmwareTest, WritesTheWholeImageThenOffersTheReboot)
{
    chooseImage(73000);
    expectSure("139B", "140B");
    expectReboot(PromptAnswer::No);
    controller.updateFirmware();

    // The update asks for a .bin file through the file dialog exactly once.
    EXPECT_EQ(files.captions, std::vector<QString>{"Open Firmware File"});
    EXPECT_EQ(files.lastFilter, "Binary files (*.bin)");
    const auto writes = imageWrites();
    ASSERT_EQ(writes.size(), 1u);
    // Bytes 6 to 8 carry the transfer length: 0x01 0x1D 0x28 is 65536 + 7424 + 40 = 73000, the
    // image size, so the whole file goes in one write.
    EXPECT_EQ(writes[0].cdb, (std::vector<std::uint8_t>{0x3B, 0x17, 0x65, 0x00, 0x00, 0x00, 0x01,
                                                        0x1D, 0x28, 0x00}));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(writes[0].dataOut.data()),
                         static_cast<qsizetype>(writes[0].dataOut.size())),
              written);
    // With the 'B' marker the image write alone completes the update; no program command follows.
    EXPECT_TRUE(programs().empty());
    EXPECT_EQ(log.lines, (std::vector<LogLine>{{0, 3, "Firmware update from 139B to 140B."}}));
    EXPECT_EQ(revision(), "140B");
    EXPECT_EQ(entry().stateMarker, 'B');
    // Success marks the entry to be identified again, whether or not the reboot is accepted.
    EXPECT_EQ(entry().pendingAction, kPendingReidentify);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"cursor:busy", "cursor:arrow"}));
    // Declining the reboot leaves power untouched.
    EXPECT_TRUE(power.calls.empty());
}

TEST_F(FirmwareTest, RebootLogsExitsAndRestarts)
{
    chooseImage(73728);
    expectSure("139B", "140B");
    expectReboot(PromptAnswer::Yes);
    controller.updateFirmware();
    EXPECT_EQ(log.lines, (std::vector<LogLine>{{0, 3, "Firmware update from 139B to 140B."},
                                               {-1, -1, "System reboot after firmware updated."}}));
    // Accepting the reboot adds a log line with -1 host and target, forces the program to exit and
    // asks power for a reboot.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"cursor:busy", "cursor:arrow", "exit:force"}));
    EXPECT_EQ(power.calls, std::vector<std::string>{"reboot"});
    EXPECT_EQ(entry().pendingAction, kPendingReidentify);
}

TEST_F(FirmwareTest, MaskStateProgramsTheImageAndAsksToShutDown)
{
    // The 'm' marker puts the entry in the mask state, where the image is also programmed and a
    // shutdown is asked for.
    entry().stateMarker = 'm';
    entry().firmwareRevision = {'0', '0', '0', 'm'};
    chooseImage(4096, "141m");
    expectSure("000m", "141m");
    expectShutdown(PromptAnswer::Yes);
    controller.updateFirmware();
    const auto program = programs();
    ASSERT_EQ(program.size(), 1u);
    // The program command carries no data, hence the SRB with no direction flag.
    EXPECT_EQ(program[0].cdb, (std::vector<std::uint8_t>{0x3B, 0x17, 0x68, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(program[0].flags, aspi::SRB_DIR_NONE);
    // The host is told to rescan on arrival, between the busy and arrow cursor calls and before
    // the forced exit.
    EXPECT_TRUE(host.rescanOnArrival);
    EXPECT_EQ(log.lines.back(), (LogLine{-1, -1, "System was shut down after firmware updated."}));
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"cursor:busy", "rescan:on", "cursor:arrow", "exit:force"}));
    EXPECT_EQ(power.calls, std::vector<std::string>{"powerOff"});
}

TEST_F(FirmwareTest, ANewMaskVersionAsksToShutDownWithoutProgramming)
{
    // Over an 'R' revision a mask image is accepted but not programmed; the marker still switches
    // to 'm' and a shutdown is offered.
    entry().firmwareRevision = {'1', '3', '9', 'R'};
    entry().stateMarker = 'R';
    chooseImage(4096, "141m");
    expectSure("139R", "141m");
    expectShutdown(PromptAnswer::No);
    controller.updateFirmware();
    EXPECT_TRUE(programs().empty());
    EXPECT_FALSE(host.rescanOnArrival);
    EXPECT_EQ(entry().stateMarker, 'm');
    EXPECT_EQ(entry().pendingAction, kPendingReidentify);
    EXPECT_TRUE(power.calls.empty());
}

TEST_F(FirmwareTest, TwoFailedWritesAndNoThird)
{
    // Five failures are queued, yet the update gives up after two image writes and leaves the
    // revision, pending action and log unchanged.
    enc.firmwareWriteFailures = 5;
    chooseImage(8192);
    expectSure("139B", "140B");
    prompt.expectError("Firmware update failed!", kUpdate);
    controller.updateFirmware();
    EXPECT_EQ(imageWrites().size(), 2u);
    EXPECT_EQ(revision(), "139B");
    EXPECT_EQ(entry().pendingAction, kPendingNone);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(host.calls, (std::vector<std::string>{"cursor:busy", "cursor:arrow"}));
}

TEST_F(FirmwareTest, TheSecondAttemptMaySucceed)
{
    entry().stateMarker = 'm';
    entry().firmwareRevision = {'0', '0', '0', 'm'};
    // One failure lets the second image write through, and the program command then follows.
    enc.firmwareWriteFailures = 1;
    chooseImage(8192, "141m");
    expectSure("000m", "141m");
    expectShutdown(PromptAnswer::No);
    controller.updateFirmware();
    EXPECT_EQ(imageWrites().size(), 2u);
    EXPECT_EQ(programs().size(), 1u);
}

TEST_F(FirmwareTest, RefusalsLeaveTheEnclosureUntouched)
{
    struct Case {
        std::size_t size;
        const char* version;
        const char* id;
        const char* tag;
        const char* current;
        const char* message;
    };
    // Each case fails before any write. Size 73729 is one byte over 73728, Q452 and DGKQ mismatch
    // the id or tag, a 0x20-byte image is too short to hold them, and C or R images are refused
    // over a B revision.
    const Case cases[] = {
        {73729, "140B", "Q453", "RAID", "139B", "Firmware size is too large!"},
        {73000, "140B", "Q452", "RAID", "139B", "File ID not match!"},
        {73000, "140B", "Q453", "DGKQ", "139B", "File ID not match!"},
        {0x20, "140B", "Q453", "RAID", "139B", "File ID not match!"},
        {73000, "140C", "Q453", "RAID", "139B",
         "You can't update the worng version of Twin Harbor!"},
        {73000, "140R", "Q453", "RAID", "139B",
         "You can't update the worng version of Twin Harbor!"},
    };
    for (const Case& c : cases) {
        std::memcpy(entry().firmwareRevision.data(), c.current, 4);
        chooseImage(c.size, c.version, c.id, c.tag);
        prompt.expectError(QString::fromLatin1(c.message), kUpdate);
        controller.updateFirmware();
    }
    // Operation 2 in the progress page counts as busy, so the update is refused with its own
    // message.
    enc.progress[1] = 2;
    prompt.expectError("You can't update firmware now!", kUpdate);
    controller.updateFirmware();

    enc.progress[1] = 0;
    files.openName = dir.filePath("missing.bin");
    prompt.expectError("File open error!", kUpdate);
    controller.updateFirmware();

    files.openName.clear(); // cancelled: silently nothing
    controller.updateFirmware();

    // Across all the refusals, no WRITE BUFFER of any kind was sent.
    EXPECT_TRUE(sent(scsi::kWriteBuffer).empty());
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(entry().pendingAction, kPendingNone);
}

TEST_F(FirmwareTest, VersionRuleOfTheStoredRevision)
{
    // R accepts every image; B needs B.
    entry().firmwareRevision = {'1', '3', '9', 'R'};
    chooseImage(1024, "200X");
    // Answering No at the confirmation stops before any write, so this only checks that both
    // versions pass the rule and reach the question.
    expectSure("139R", "200X", PromptAnswer::No);
    controller.updateFirmware();
    entry().firmwareRevision = {'1', '3', '9', 'B'};
    chooseImage(1024, "200B");
    expectSure("139B", "200B", PromptAnswer::No);
    controller.updateFirmware();
    EXPECT_TRUE(imageWrites().empty());
}

TEST_F(FirmwareTest, ControlCharactersInTheImageVersionStayOffTheScreenAndLog)
{
    // Newline and carriage return are each replaced by a space, both in the question and in the
    // log line.
    chooseImage(1024, "1\n\rB");
    expectSure("139B", "1  B");
    expectReboot(PromptAnswer::No);
    controller.updateFirmware();
    EXPECT_EQ(log.lines, (std::vector<LogLine>{{0, 3, "Firmware update from 139B to 1  B."}}));
}

} // namespace
} // namespace th::test
