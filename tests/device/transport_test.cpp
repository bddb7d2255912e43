/*
 * Tests ScsiTransport over FakeAspi, a fake bus that records what it is sent and the pauses taken,
 * and answers with scripted replies. load decides the adapter count from the support info.
 * hostAdapterName cleans the identifier returned by an adapter inquiry. Commands driven through
 * EnclosureCommands show the rules of execute: nothing goes out while unloaded, a pending request
 * ends on sense data or on a timeout, and a pause follows each request that reached a device.
 */
#include "device/enclosure_commands.h"
#include "support/fake_bus.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

using namespace th;
using namespace th::test;

namespace {

std::string adapterName(FakeAspi& f, std::vector<std::uint8_t> identifier)
{
    // Pads or cuts the identifier to exactly 16 bytes, using zeros for padding.
    identifier.resize(16, 0);
    f.bus.adapterIdentifiers = {identifier};
    std::array<char, 17> name{};
    // Filling with 'x' makes any unwritten byte or missing terminator show up in the result.
    name.fill('x');
    f.transport->hostAdapterName(0, name);
    EXPECT_EQ(name[16], '\0');
    return std::string(name.data());
}

std::vector<std::uint8_t> bytes(const char* text)
{
    return {text, text + std::strlen(text)};
}

} // namespace

TEST(AspiLoad, SupportInformationDecidesTheAdapterCount)
{
    struct Case {
        std::uint32_t info;
        int expected;
    };
    // The low byte is the adapter count and the byte above it is a status. Only 0x01 there loads,
    // so 0x0100 loads with zero adapters, while 0x04 or 0x00 fail the load with -1.
    for (const Case c : {Case{0x0102, 2}, Case{0x0100, 0}, Case{0x0402, -1}, Case{0x0002, -1}}) {
        FakeAspi f;
        f.bus.supportInfo = c.info;
        EXPECT_EQ(f.transport->load(), c.expected) << std::hex << c.info;
    }
}

TEST(AspiLoad, AProviderThatCannotBeMadeFailsTheLoad)
{
    // A factory that returns an empty pointer leaves the transport unloaded.
    ScsiTransport transport([] { return std::unique_ptr<BusProvider>(); });
    EXPECT_EQ(transport.load(), -1);
    EXPECT_FALSE(transport.isLoaded());
}

TEST(AspiAdapters, NameIsCleanedAsTheDriverReportsIt)
{
    FakeAspi f;
    ASSERT_EQ(f.transport->load(), 1);
    EXPECT_EQ(adapterName(f, bytes("ABC             ")), "ABC             ");
    // The name stops at the first non-printable byte (newline, 0x7F) and is cut at 16 characters.
    // A non-printable first byte gives an empty name.
    EXPECT_EQ(adapterName(f, bytes("SCSI\nmore text")), "SCSI");
    EXPECT_EQ(adapterName(f, {0xA5, 'A', 'B'}), "");
    EXPECT_EQ(adapterName(f, {'A', 'B', 0x7F, 'C'}), "AB");
    EXPECT_EQ(adapterName(f, bytes("0123456789abcdefXYZ")), "0123456789abcdef");
}

TEST(AspiAdapters, FailedInquiryGivesNoAdaptersAndAnEmptyName)
{
    FakeAspi f;
    ASSERT_EQ(f.transport->load(), 1);
    // Once adapter inquiries fail, the adapters count as gone and the name comes back empty.
    f.bus.inquiryStatus = aspi::SS_ERR;
    EXPECT_EQ(f.transport->hostAdapterCount(), 0);
    std::array<char, 17> name{};
    name.fill('x');
    f.transport->hostAdapterName(0, name);
    EXPECT_STREQ(name.data(), "");
}

TEST(AspiExecute, NothingReachesADriverWhileNoLibraryIsLoaded)
{
    FakeAspi f;
    EnclosureCommands commands(*f.transport);
    std::uint8_t page[16]{};
    // Before any load, commands fail and the adapter count is 0.
    EXPECT_FALSE(commands.readStatusPage({0, 0, 0}, page::kProgress, page, 16));
    EXPECT_EQ(f.transport->hostAdapterCount(), 0);

    ASSERT_EQ(f.transport->load(), 1);
    // After unload, commands also fail. Neither state sends a request or takes a pause.
    f.transport->unload();
    EXPECT_FALSE(commands.selectHdd1AsSource({0, 0, 0}));
    EXPECT_TRUE(f.bus.recorded.empty());
    EXPECT_TRUE(f.pauses.empty());
}

TEST(AspiExecute, SenseWithThePendingStatusEndsTheWaitAsAFailure)
{
    FakeAspi f;
    ASSERT_EQ(f.transport->load(), 1);
    // Sense data (0x70) arriving with a status still pending stops the wait and counts as a
    // failure. The one pause shows the request did reach a device.
    f.bus.reply({aspi::SS_PENDING, {}, 0x70});
    EnclosureCommands commands(*f.transport);
    EXPECT_FALSE(commands.selectHdd1AsSource({0, 1, 0}));
    EXPECT_EQ(f.pauses.size(), 1u);
}

TEST(AspiExecute, ARequestThatNeverCompletesExpiresAsAFailure)
{
    // Each look at this clock moves it on a second.
    struct SteppingClock : Clock {
        // Starting 0x10000 ms below the 32-bit wrap and stepping 1000 ms per read wraps after
        // about 66 reads. The request must still expire across the wrap.
        mutable std::uint32_t tick = 0xFFFF0000u; // across the 32-bit wrap
        std::uint32_t tickCount() const override { return tick += 1000; }
        QDateTime localNow() const override { return {}; }
    } clock;
    FakeAspi f(clock);
    ASSERT_EQ(f.transport->load(), 1);
    f.bus.reply({aspi::SS_PENDING, {}, 0});
    EnclosureCommands commands(*f.transport);
    EXPECT_FALSE(commands.selectHdd1AsSource({0, 1, 0}));
}

TEST(AspiExecute, PausesAfterEveryRequestThatReachedADevice)
{
    FakeAspi f;
    ASSERT_EQ(f.transport->load(), 1);
    EnclosureCommands commands(*f.transport);
    f.bus.reply({aspi::SS_COMP});
    f.bus.reply({aspi::SS_ERR});
    f.bus.reply({aspi::SS_NO_DEVICE});
    // SS_COMP and SS_ERR both reached a device and each take a pause. SS_NO_DEVICE takes none,
    // which gives two pauses.
    EXPECT_TRUE(commands.selectHdd1AsSource({0, 1, 0}));
    EXPECT_FALSE(commands.selectHdd1AsSource({0, 1, 0}));
    EXPECT_FALSE(commands.selectHdd1AsSource({0, 2, 0}));
    ASSERT_EQ(f.pauses.size(), 2u);
    EXPECT_EQ(f.pauses[0], ScsiTransport::kPostCommandPause);
    EXPECT_EQ(ScsiTransport::kPostCommandPause, std::chrono::milliseconds(10));
}
