/*
 * Drives a SimRig's simulated bus with text control commands and with scenario and state JSON,
 * then reads the enclosure status back through the enclosure commands to check the exact bytes
 * each input changes. Almost every case builds a fresh SimRig, so the expected byte reflects one
 * command applied to the default devices. block and ctl wrap the 168-byte status read and the
 * command-line split. The script tests advance simulated time and check that steps run at their
 * "at" times. The state tests save from one rig and load into another.
 */
#include "sim_test_support.h"

#include "common/big_endian.h"
#include "support/firmware_image.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <string>

using namespace th;
using namespace th::sim;
using namespace th::sim::test;
using namespace std::chrono_literals;

namespace {

// The enclosure the fault commands address as "0:1"; helpers default to it.
constexpr DeviceAddress kMirror{0, 1, 0};

// The whole status block comes back as one 168-byte page; a failed read is only recorded through
// EXPECT, and the zero-filled array is still returned, so callers compare against zeros instead of
// stopping.
std::array<std::uint8_t, 168> block(SimRig& rig, DeviceAddress a = kMirror)
{
    std::array<std::uint8_t, 168> b{};
    EXPECT_TRUE(rig.commands.readStatusPage(a, page::kStatusBlock, b.data(), 168));
    return b;
}

// Splits the line into words and hands them to the bus; the returned text is the reply or the
// refusal, and ok, when given, tells which.
QString ctl(SimRig& rig, const QString& line, bool* ok = nullptr)
{
    return rig.bus->ctl(splitCommandLine(line), ok);
}

} // namespace

// Each fault shows in the status block byte the utility reads for it.
TEST(SimFaults, EachFaultShowsInTheStatusBlock)
{
    // One command and the single status-block byte it should set, with the offset counted from the
    // start of the block.
    struct Case {
        const char* command;
        std::size_t offset; // in the status block
        std::uint8_t value;
    };
    // The same "badsector" command appears three times because it sets bytes in two sections; HDD2
    // sets 0x10 and HDD1 sets 0x01 in the same environment byte at offset 15.
    const Case cases[] = {
        {"pull 0:1 1", page::kBlockHdd1 + 1, 0},
        {"fail 0:1 2", page::kBlockHdd2 + 1, 2},
        {"badsector 0:1 2 77", page::kBlockHdd2 + 39, 1},
        {"badsector 0:1 2 77", page::kBlockEnvironment + 15, 0x10},
        {"badsector 0:1 1 77", page::kBlockEnvironment + 15, 0x01},
        {"fan 0:1 1 fail", page::kBlockEnvironment + 3, 0},
        {"fan 0:1 3 fail", page::kBlockEnvironment + 4, 0},
        {"fan 0:1 2 fail", page::kBlockEnvironment + 5, 0},
        {"fan 0:1 2 absent", page::kBlockEnvironment + 5, 3},
        {"fanspeed 0:1 3 9", page::kBlockEnvironment + 6, 9},
        {"fanspeed 0:1 1 7", page::kBlockEnvironment + 7, 7},
        {"temp 0:1 1 91", page::kBlockEnvironment + 11, 91},
        {"temp 0:1 2 55", page::kBlockEnvironment + 12, 55},
        {"overheat 0:1 1 on", page::kBlockEnvironment + 9, 0},
        {"overheat 0:1 2 on", page::kBlockEnvironment + 10, 0},
        {"sensor 0:1 2 off", page::kBlockEnvironment + 10, 0xFF},
        {"mode 0:1 3", page::kBlockArray + 1, 3},
        {"mode 0:1 2", page::kBlockArray + 3, 4}, // JBOD active
        {"start 0:1 compare", page::kBlockProgress + 1, 2},
        {"start 0:1 scan2", page::kBlockProgress + 15, 1},
        {"start 0:1 scan2", page::kBlockExtended + 1, 2},
        {"mask 0:1 on", page::kBlockArray + 31, 'B'}, // the array page keeps the revision
    };
    // A new rig per case keeps earlier faults from showing in later bytes.
    for (const Case& c : cases) {
        SimRig rig;
        bool ok = false;
        const QString out = ctl(rig, QString::fromLatin1(c.command), &ok);
        // The first refused command ends the test and prints its reply.
        ASSERT_TRUE(ok) << c.command << ": " << out.toStdString();
        EXPECT_EQ(block(rig)[c.offset], c.value) << c.command;
    }
}

TEST(SimFaults, ArrangementsMatchTheWarningsTheyStandFor)
{
    // Expected mode byte, each drive's state and role byte, and the candidate bit, for one
    // arrangement kind.
    struct Case {
        const char* kind;
        std::uint8_t mode, hdd1State, hdd2State, hdd1Role, hdd2Role, candidate;
    };
    // Only "candidate" leaves the array in mode 1; the other three use mode 4 and differ in the
    // drive states and the HDD2 role byte (0x30 or 0x20).
    const Case cases[] = {
        {"move", 4, 0, 1, 0, 0x30, 0},
        {"exchange", 4, 1, 1, 0, 0x30, 0},
        {"newtarget", 4, 1, 1, 0, 0x20, 0},
        {"candidate", 1, 1, 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SimRig rig;
        bool ok = false;
        ctl(rig, QStringLiteral("arrangement 0:1 %1").arg(QLatin1String(c.kind)), &ok);
        ASSERT_TRUE(ok) << c.kind;
        const auto b = block(rig);
        EXPECT_EQ(b[page::kBlockArray + 1], c.mode) << c.kind;
        EXPECT_EQ(b[page::kBlockHdd1 + 1], c.hdd1State) << c.kind;
        EXPECT_EQ(b[page::kBlockHdd2 + 1], c.hdd2State) << c.kind;
        // HDD1's role byte is only compared when HDD1 is present, so the "move" case, with state
        // 0, skips it.
        if (c.hdd1State) {
            EXPECT_EQ(b[page::kBlockHdd1 + 3], c.hdd1Role) << c.kind;
        }
        EXPECT_EQ(b[page::kBlockHdd2 + 3], c.hdd2Role) << c.kind;
        // Only the low bit of HDD2's byte 2 is compared; its other bits are not checked.
        EXPECT_EQ(b[page::kBlockHdd2 + 2] & 1, c.candidate) << c.kind;
        // Mode 1 only comes from "candidate", which must also report array byte 3 as 9.
        if (c.mode == 1) {
            EXPECT_EQ(b[page::kBlockArray + 3], 9) << c.kind; // degraded
        }
    }
}

TEST(SimFaults, HostileDeviceTextsGoOutByteForByte)
{
    SimRig rig;
    bool ok = false;
    // The raw string keeps the backslash escapes for the simulator to decode: 12 bytes (Evil, CR,
    // LF, Disk, 0x07, 0xFF) go into the 16-byte model field, and the last 4 are padded with
    // spaces.
    ctl(rig, QStringLiteral(R"(text 0:1 hdd1.model "Evil\r\nDisk\x07\xff")"), &ok);
    ASSERT_TRUE(ok);
    // The hex: prefix gives the bytes directly, here four bytes with a NUL among them.
    ctl(rig, QStringLiteral("text 0:1 vendor hex:0d0a00ff"), &ok);
    ASSERT_TRUE(ok);
    ctl(rig, QStringLiteral(R"(text 0:1 array.model "A\tB")"), &ok);
    ASSERT_TRUE(ok);
    const auto b = block(rig);
    // The HDD1 model text starts 12 bytes into the HDD1 section.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[page::kBlockHdd1 + 12]), 16),
              std::string("Evil\r\nDisk\x07\xff    "));
    // "A\tB" is 3 bytes, so the 4-byte array model field ends with one space.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[page::kBlockArray + 12]), 4),
              std::string("A\tB "));
    std::array<std::uint8_t, 128> id{};
    // The vendor bytes also appear at offset 4 of the device-id inquiry page; the explicit length
    // 8 keeps std::string from stopping at the embedded NUL.
    ASSERT_TRUE(rig.commands.inquiryDeviceIdPage(kMirror, 0, id.data(), 128));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&id[4]), 8),
              std::string("\r\n\0\xff    ", 8));
    // The status text shows such bytes escaped, on one line each.
    const QString status = ctl(rig, QStringLiteral("status"));
    // Each byte is shown as \xNN inside the quoted text, so CR and LF cannot break the status into
    // extra lines.
    EXPECT_TRUE(status.contains(QStringLiteral(R"("\x0d\x0a\x00\xff")"))) << status.toStdString();
}

TEST(SimFaults, SilencedTargetFailsWithoutAnswering)
{
    SimRig rig;
    // "block" silences only the whole-block read; "all" also silences single pages and inquiry;
    // "none" brings every read back.
    ctl(rig, QStringLiteral("silence 0:1 block"));
    std::array<std::uint8_t, 168> b{};
    EXPECT_FALSE(rig.commands.readStatusPage(kMirror, page::kStatusBlock, b.data(), 168));
    std::array<std::uint8_t, 40> p{};
    EXPECT_TRUE(
        rig.commands.readStatusPage(kMirror, page::kHdd1, p.data(), 40)); // per page still works
    ctl(rig, QStringLiteral("silence 0:1 all"));
    EXPECT_FALSE(rig.commands.readStatusPage(kMirror, page::kHdd1, p.data(), 40));
    std::array<std::uint8_t, 128> id{};
    EXPECT_FALSE(rig.commands.inquiryDeviceIdPage(kMirror, 0, id.data(), 128));
    ctl(rig, QStringLiteral("silence 0:1 none"));
    EXPECT_TRUE(rig.commands.readStatusPage(kMirror, page::kStatusBlock, b.data(), 168));
}

TEST(SimFaults, DelayCostsSimulatedTimeInProcess)
{
    SimRig rig;
    // The delay applies to each command; with the in-process clock, one block read moves simulated
    // time by exactly 250 ms, without real waiting.
    ctl(rig, QStringLiteral("delay 250"));
    const auto before = rig.bus->now();
    block(rig);
    EXPECT_EQ(rig.bus->now() - before, 250ms);
}

TEST(SimFaults, RefusedCommandsSayWhyAndChangeNothing)
{
    // Each command is refused for its own reason: empty, unknown verb, missing arguments, drive 3,
    // no such device, a malformed address, a device that is no enclosure, fan 4 or an unknown fan
    // state, a temperature of 300, mode 5, an unknown operation, stop with nothing running, texts
    // that are too long, have odd hex or a bad escape, an unknown text field, an oversized delay,
    // an unknown silence level, and inserting a drive that is already present.
    const char* commands[] = {
        "",
        "explode 0:1",
        "pull",
        "pull 0:1",
        "pull 0:1 3",
        "pull 9:9 1",
        "pull 0:x 1",
        "pull 0:2 1", // not an enclosure
        "fan 0:1 4 fail",
        "fan 0:1 1 wobble",
        "temp 0:1 1 300",
        "mode 0:1 5",
        "start 0:1 defrag",
        "start 1:0 rebuild", // normal mode
        "stop 0:1",          // nothing runs
        "text 0:1 revision TOOLONG",
        "text 0:1 vendor hex:abc",
        "text 0:1 vendor bad\\q",
        "text 0:1 hdd3.model x",
        "delay 99999999",
        "silence 0:1 sometimes",
        "insert 0:1 1", // already there
    };
    // A fresh rig per command, with a snapshot of its block taken first, so any change the command
    // makes shows in the final comparison.
    for (const char* command : commands) {
        SimRig rig;
        const auto before = block(rig);
        // ok starts true, so a refusal has to clear it.
        bool ok = true;
        const QString out = ctl(rig, QString::fromLatin1(command), &ok);
        EXPECT_FALSE(ok) << command;
        // A refusal must say why.
        EXPECT_FALSE(out.isEmpty()) << command;
        EXPECT_EQ(block(rig), before) << command;
    }
}

TEST(SimScenario, ScriptRunsAtItsTimes)
{
    QString error;
    // Script steps are listed out of time order and use both forms of "ctl", an array of words and
    // one string; they must run by "at" (pull at 1000 ms, insert at 3000 ms), not by list
    // position.
    auto bus = SimulatedBus::fromJson(R"({
        "adapters": ["one"],
        "devices": [{"ha": 0, "target": 2, "hdd2": {"capacity": 1000}, "rate": 10}],
        "script": [{"at": 3000, "ctl": ["insert", "0:2", "2"]},
                   {"at": 1000, "ctl": "pull 0:2 2"}]
    })",
                                      &error);
    ASSERT_TRUE(bus) << error.toStdString();
    SimRig rig(std::move(bus));
    const DeviceAddress a{0, 2, 0};
    // At 0 ms HDD2 is present (1); at 1500 ms the pull has run (0); at 3000 ms the insert has put
    // it back.
    EXPECT_EQ(block(rig, a)[page::kBlockHdd2 + 1], 1);
    rig.bus->advance(1500ms);
    EXPECT_EQ(block(rig, a)[page::kBlockHdd2 + 1], 0);
    rig.bus->advance(1500ms);
    EXPECT_EQ(block(rig, a)[page::kBlockHdd2 + 1], 1);
    // The reinserted drive still reports the scenario's capacity of 1000, read big-endian from
    // offset 32 of the HDD2 section.
    EXPECT_EQ(readBe32(&block(rig, a)[page::kBlockHdd2 + 32]), 1000u);
}

TEST(SimScenario, RefusedScriptStepsAreReportedAndTimeOnlyMovesOn)
{
    QString error;
    // The first step jumps the clock 5000 ms; the second names a device that does not exist.
    auto bus = SimulatedBus::fromJson(R"({
        "adapters": ["one"],
        "devices": [{"ha": 0, "target": 2}],
        "script": [{"at": 100, "ctl": "advance 5000"},
                   {"at": 200, "ctl": "pull 0:7 1"}]
    })",
                                      &error);
    ASSERT_TRUE(bus) << error.toStdString();
    QStringList messages;
    // Refused steps go to this handler as messages.
    bus->setScriptErrorHandler([&](const QString& m) { messages << m; });
    // Trace: the step at 100 ms moves the clock to 5100 ms, the step at 200 ms is then due and
    // refused, and the target of 1000 ms already lies behind, so the clock stays at 5100 instead
    // of going back or adding more.
    bus->advance(std::chrono::milliseconds{1000});
    EXPECT_EQ(bus->now(), std::chrono::milliseconds{5100});
    // Exactly one message: the advance step was accepted, and the refused step's message quotes
    // the command and its reason.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("pull 0:7 1"))) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(QStringLiteral("no device at 0:7")));
}

// A scenario of 20,000 "advance" steps once overflowed the stack through
// the script runner at the first clock tick.
TEST(SimScenario, ManyAdvanceStepsRunWithoutRecursion)
{
    constexpr int kSteps = 20'000;
    // Steps at 0, 1, ... 19999 ms each advance the clock by 1 ms; only the first step has no
    // leading comma.
    QString json = QStringLiteral(R"({"adapters": ["one"], "devices": [{"ha": 0, "target": 2}],)"
                                  R"( "script": [)");
    for (int i = 0; i < kSteps; ++i)
        json += QStringLiteral(R"(%1{"at": %2, "ctl": "advance 1"})")
                    .arg(i ? QStringLiteral(",") : QString())
                    .arg(i);
    json += QStringLiteral("]}");
    QString error;
    auto bus = SimulatedBus::fromJson(json.toUtf8(), &error);
    ASSERT_TRUE(bus) << error.toStdString();
    // A 1 ms advance runs the step at 0 ms, which makes the step at 1 ms due, and so on through
    // the chain; after the step at 19999 ms the clock reads 20000 ms.
    bus->advance(std::chrono::milliseconds{1});
    EXPECT_EQ(bus->now(), std::chrono::milliseconds{kSteps});
}

TEST(SimScenario, BadScenariosAreRefusedWithTheirPlace)
{
    struct Case {
        const char* json;
        const char* mention;
    };
    // Each bad scenario must give null and an error naming the key, index or limit at fault: the
    // misspelt "devcies" itself, "devices[0]" for ha 1 when there is only one adapter, target 16,
    // a repeated address, an unknown type, mode 9, a nine-character vendor, an unknown hdd1 key,
    // an empty fan, a rebuild that mode 0 cannot start, and script steps missing "at" or "ctl".
    const Case cases[] = {
        {"", "not valid JSON"},
        {"[1]", "JSON object"},
        {R"({"devices": []})", "adapters"},
        {R"({"adapters": ["a name longer than 16"]})", "16"},
        {R"({"adapters": ["a"], "devcies": []})", "devcies"},
        {R"({"adapters": ["a"], "devices": [{"target": 1}]})", "\"ha\""},
        {R"({"adapters": ["a"], "devices": [{"ha": 1, "target": 1}]})", "devices[0]"},
        {R"({"adapters": ["a"], "devices": [{"ha": 0, "target": 16}]})", "target"},
        {R"({"adapters": ["a"], "devices": [{"ha": 0, "target": 1}, {"ha": 0, "target": 1}]})",
         "already"},
        {R"({"adapters": ["a"], "devices": [{"ha": 0, "target": 1, "type": "toaster"}]})", "type"},
        {R"({"adapters": ["a"], "devices": [{"ha": 0, "target": 1, "mode": 9}]})", "mode"},
        {R"({"adapters": ["a"], "devices": [{"ha": 0, "target": 1, "vendor": "NINECHARS"}]})",
         "vendor"},
        {R"({"adapters": ["a"], "devices": [{"ha": 0, "target": 1, "hdd1": {"colour": 1}}]})",
         "hdd1"},
        {R"({"adapters": ["a"], "devices": [{"ha": 0, "target": 1, "fans": [{}]}]})", "fans"},
        {R"({"adapters": ["a"], "devices": [{"ha": 0, "target": 1, "mode": 0, "operation": {"kind": "rebuild"}}]})",
         "cannot start"},
        {R"({"adapters": ["a"], "script": [{"ctl": "pull 0:1 1"}]})", "at"},
        {R"({"adapters": ["a"], "script": [{"at": 5}]})", "ctl"},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_EQ(SimulatedBus::fromJson(c.json, &error), nullptr) << c.json;
        EXPECT_TRUE(error.contains(QLatin1String(c.mention)))
            << c.json << " -> " << error.toStdString();
    }
}

TEST(SimState, ConfigurationAndFirmwareSurviveARestartOfTheSimulator)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state.json"));
    // A 128-byte flash record whose first byte is 0x42, written at 0xC200, must read back the same
    // after the reload.
    std::array<std::uint8_t, 128> record{};
    record[0] = 0x42;
    {
        // The inner scope ends the first rig before the second one starts, so only the saved file
        // carries state across.
        SimRig rig;
        ASSERT_TRUE(rig.commands.writeFlash(kMirror, record.data(), 0xC200, 128));
        // A 0x40-byte image with version "777B" is written at offset 0 and programmed; simulated
        // time then moves 10 s before the dirty flag is taken and the state saved.
        const std::vector<std::uint8_t> image =
            th::test::FirmwareImageBuilder(0x40, 0).version("777B").vector();
        ASSERT_TRUE(rig.commands.writeFirmwareImage(kMirror, image.data(), 0, 0x40));
        ASSERT_TRUE(rig.commands.programFirmwareImage(kMirror));
        rig.bus->advance(10s);
        // The flash and firmware writes must mark the state as changed.
        EXPECT_TRUE(rig.bus->takeStateDirty());
        QString error;
        ASSERT_TRUE(rig.bus->saveState(path, &error)) << error.toStdString();
    }
    SimRig rig;
    QString error;
    // The new rig starts from defaults, and loading the file must bring back both the flash record
    // and the version.
    ASSERT_TRUE(rig.bus->loadState(path, &error)) << error.toStdString();
    std::array<std::uint8_t, 128> back{};
    ASSERT_TRUE(rig.commands.readFlash(kMirror, back.data(), 0xC200, 128));
    EXPECT_EQ(back, record);
    // Byte 28 of the array section holds the first character of the four-character version, the
    // '7' of "777B".
    EXPECT_EQ(block(rig)[page::kBlockArray + 28], '7');
}

TEST(SimState, BrokenStateFileIsRefusedAndLosesNothing)
{
    QTemporaryDir dir;
    // Broken files: not JSON, no state marker key, a vendor given as "zz" instead of hex, and a
    // flash area of one byte.
    const char* files[] = {
        "not json",
        R"({"devices": []})",
        R"({"twinharborSimState": 1, "devices": [{"ha": 0, "target": 1, "vendor": "zz", "product": "", "revision": ""}]})",
        R"({"twinharborSimState": 1, "devices": [{"ha": 0, "target": 1, "vendor": "41", "product": "", "revision": "", "flash": "00"}]})",
    };
    for (const char* content : files) {
        // The same path is rewritten with Truncate on each pass, so no earlier content is left.
        const QString path = dir.filePath(QStringLiteral("state.json"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        SimRig rig;
        // Snapshots of the flash area and the status block taken before the load; a failed load
        // must change neither, nor touch the file.
        const auto flashBefore = rig.bus->enclosure(0, 1)->flashArea();
        const auto before = block(rig);
        QString error;
        EXPECT_FALSE(rig.bus->loadState(path, &error)) << content;
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(rig.bus->enclosure(0, 1)->flashArea(), flashBefore) << content;
        EXPECT_EQ(block(rig), before) << content;
        QFile again(path);
        ASSERT_TRUE(again.open(QIODevice::ReadOnly));
        EXPECT_EQ(again.readAll(), QByteArray(content)); // left as it was
    }
}
