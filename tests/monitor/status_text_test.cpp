/*
 * Pins the exact output of the status-text helpers: size formatting, rate and remaining-time
 * estimates, status codes and cell colours, disk, interface, mode and state labels, and fan speed
 * conversion. Most checks are table-driven over edge values, and expected strings include their
 * leading spaces, so field width and padding are part of what is tested.
 */
#include "device/status_pages.h"
#include "monitor/status_text.h"
#include "qt_printers.h"

#include <gtest/gtest.h>

#include <array>

namespace th {
namespace {

TEST(formatByteSize, UnitsAndTheEightHundredRule)
{
    struct Case {
        std::uint32_t blocks, blockSize;
        const char* text;
    };
    // Bytes are `blocks` x `blockSize`. For example, 2097152 x 512 = 2^30 stays in MB, and
    // 1677721600 x 512 = 800 x 2^30 drops the decimal. The case just below 800 GB rounds to "800.0
    // GB". 0xFFFFFFFF x 4096 is about 2^44, which needs a 64-bit product.
    for (const Case c : {
             Case{2097152, 512, "1024 MB"},      // exactly 2^30 bytes: not above, so MB
             Case{2097153, 512, " 1.0 GB"},      // just above 2^30
             Case{1677721600, 512, " 800 GB"},   // 800 x 2^30
             Case{1677721599, 512, "800.0 GB"},  // just below 800 GB
             Case{0xFFFFFFFF, 4096, "16384 GB"}, // no 32-bit overflow
             Case{3, 512, " 1.5 KB"},
             Case{2, 512, ""}, // 1024 bytes: not above 1024
             Case{0, 512, ""},
             Case{20480, 512, "10.0 MB"},
         }) {
        EXPECT_EQ(formatByteSize(c.blocks, c.blockSize), QString::fromLatin1(c.text))
            << c.blocks << " x " << c.blockSize;
    }
}

TEST(formatSectorSize, UnitsAndThresholds)
{
    struct Case {
        std::uint32_t sectors;
        const char* text;
    };
    // Sectors are counted at 512 bytes, so 2 sectors (1024 bytes) already show "1.0 KB", unlike
    // `formatByteSize`, which gives "" at 1024 bytes. 2047 sectors is 1023.5 KB, shown with no
    // decimal at four digits. 2^21 sectors is 1 GB.
    for (const Case c :
         {Case{0, ""}, Case{1, ""}, Case{2, "  1.0 KB"}, Case{2047, " 1023 KB"},
          Case{2048, "  1.0 MB"}, Case{(1u << 21) - 1, " 1024 MB"}, Case{1u << 21, "  1.0 GB"},
          Case{1677721600, "  800 GB"}, Case{0xFFFFFFFF, " 2048 GB"}}) {
        EXPECT_EQ(formatSectorSize(c.sectors), QString::fromLatin1(c.text)) << c.sectors;
    }
}

TEST(RateAndRemainingTime, MegabytesPerMinuteAndTimeLeft)
{
    // 5 MB/s over 10 s with 2048 MB left.
    const std::uint32_t done = 5u * 2048u * 10u;
    // 102400 sectors in 10000 ms is 50 MB in 10 s, so 300 MB/min. 2048 MB left at 5 MB/s is 409.6
    // s, shown as 6m49s with the fraction dropped.
    const auto r = showRateAndRemainingTime(10'000, 1000, 1000 + done, 1000 + done + 2048u * 2048u);
    EXPECT_EQ(r.rate, QStringLiteral("300.0MB/min"));
    EXPECT_EQ(r.remaining, QStringLiteral(" 0h:06m:49s"));
}

TEST(RateAndRemainingTime, NoProgressKeepsTheOldTexts)
{
    // A position equal to or below the start counts as no progress, so both optional texts stay
    // empty and the caller keeps the old ones.
    for (const std::uint32_t position : {1000u, 999u}) {
        const auto r = showRateAndRemainingTime(10'000, 1000, position, 5000);
        EXPECT_FALSE(r.rate.has_value());
        EXPECT_FALSE(r.remaining.has_value());
    }
}

TEST(RateAndRemainingTime, ExtremesStayInRange)
{
    // A very slow rate over a full 32-bit disk: hours beyond the int range of
    // the original format would have wrapped.
    auto r = showRateAndRemainingTime(1'000'000'000, 0, 1, 0xFFFFFFFF);
    // One sector in 10^9 ms still yields a rate text even though the estimate is refused.
    ASSERT_TRUE(r.rate.has_value());
    EXPECT_EQ(r.remaining, std::nullopt); // below the minimum rate: no estimate
    // 2048 MB in 1 s leaves about 1023 s for the rest of the 32-bit range; the text must not start
    // with a minus sign.
    r = showRateAndRemainingTime(1000, 0, 2048 * 2048, 0xFFFFFFFF);
    ASSERT_TRUE(r.remaining.has_value());
    EXPECT_FALSE(r.remaining->startsWith(u'-'));
    // Position past the total: nothing left.
    r = showRateAndRemainingTime(1000, 0, 4096, 2048);
    // The time is clamped to zero rather than going negative.
    EXPECT_EQ(r.remaining, QStringLiteral(" 0h:00m:00s"));
}

TEST(StatusTexts, StatusCodesAndCellColour)
{
    const std::array<const char*, 6> texts = {"No HDD",      "OK",         "Error",
                                              "Fatal error", "Single HDD", "Warning"};
    // Codes 0 to 5 map to fixed texts; -1 falls outside and yields an empty string.
    for (int code = 0; code < 6; ++code)
        EXPECT_EQ(statusCodeText(code), QString::fromLatin1(texts[static_cast<std::size_t>(code)]));
    EXPECT_EQ(statusCodeText(-1), QString());
    // Red is chosen only for exact matches, so a trailing space in "Error " gives black.
    EXPECT_EQ(statusCellColour("Error"), TextColour::Red);
    EXPECT_EQ(statusCellColour("Fatal error"), TextColour::Red);
    EXPECT_EQ(statusCellColour("Error "), TextColour::Black);
    EXPECT_EQ(statusCellColour("Warning"), TextColour::Black);
    EXPECT_EQ(statusCellColour("Rebuilding  10%"), TextColour::Black);
}

TEST(StatusTexts, DiskStatusInOrderOfTests)
{
    struct Case {
        std::uint8_t state, role, bad;
        ColouredText expected;
    };
    using C = TextColour;
    // The order is a priority: the bad-sector flag wins even at state 0, role 0x41 wins over the
    // role groups, and states 0 and 2 win over role 0x40.
    for (const Case& c : {
             Case{1, 0x30, 1, {"Bad Sector", C::Red}},
             Case{0, 0x00, 1, {"Bad Sector", C::Red}},
             Case{1, 0x41, 0, {"Scanning", C::Blue}},
             Case{1, 0x20, 0, {"Secondary", C::Blue}},
             Case{1, 0x80, 0, {"Secondary", C::Blue}},
             Case{1, 0x30, 0, {"Primary", C::Blue}},
             Case{1, 0x90, 0, {"Primary", C::Blue}},
             Case{1, 0x40, 0, {"Read/Write", C::Black}},
             Case{1, 0x50, 0, {"Write only", C::Black}},
             Case{1, 0x60, 0, {"Read only", C::Black}},
             Case{1, 0x70, 0, {"R/W disabled", C::Black}},
             Case{1, 0xA0, 0, {"JBOD first drive", C::Black}},
             Case{1, 0xB0, 0, {"JBOD last drive", C::Black}},
             Case{1, 0x00, 0, {"OK", C::Black}},
             Case{0, 0x40, 0, {"No disk", C::Red}},
             Case{2, 0x40, 0, {"HD failed/stopped", C::Red}},
         }) {
        // A zeroed 40-byte page covers every field `diskStatusText` reads in these cases.
        std::array<std::uint8_t, 40> page{};
        page[layout::disk::kState] = c.state;
        page[layout::disk::kRole] = c.role;
        page[layout::disk::kBadSectors] = c.bad;
        EXPECT_EQ(diskStatusText(page.data()), c.expected) << int(c.state) << ' ' << int(c.role);
    }
}

TEST(StatusTexts, InterfacesModesAndStates)
{
    // Only 0x10 gives 3.0Gb/S; other codes such as 0xEF fall back to 1.5Gb/S.
    EXPECT_EQ(diskInterfaceText(0x10), "SATA 3.0Gb/S");
    EXPECT_EQ(diskInterfaceText(0x00), "SATA 1.5Gb/S");
    EXPECT_EQ(diskInterfaceText(0xEF), "SATA 1.5Gb/S");
    EXPECT_EQ(hostInterfaceText(0xB1), QStringLiteral("USB High Speed"));
    EXPECT_EQ(hostInterfaceText(0xB0), QStringLiteral("USB Full Speed"));
    EXPECT_EQ(hostInterfaceText(0x00), QStringLiteral("SCSI Async"));
    EXPECT_EQ(hostInterfaceText(0x36), QStringLiteral("SCSI 320MB/S"));
    // Host codes outside the known tables give no text at all.
    EXPECT_EQ(hostInterfaceText(0x07), std::nullopt);
    EXPECT_EQ(hostInterfaceText(0xBF), std::nullopt);

    EXPECT_EQ(raidModeLabel(0), "NORMAL");
    EXPECT_EQ(raidModeLabel(1), "MIRROR");
    EXPECT_EQ(raidModeLabel(2), "JBOD");
    EXPECT_EQ(raidModeLabel(3), "STRIPE");
    EXPECT_EQ(raidModeLabel(4), "NULL");
    // An out-of-range mode such as 9 falls back to the "MIRROR" label.
    EXPECT_EQ(raidModeLabel(9), "MIRROR");

    EXPECT_EQ(logicalDriveStateText(11), (ColouredText{"Stripe fail", TextColour::Red}));
    EXPECT_EQ(logicalDriveStateText(2), (ColouredText{"Rebuilding", TextColour::Blue}));
    EXPECT_EQ(logicalDriveStateText(6), (ColouredText{"Normal active", TextColour::Black}));
    // A state without its own entry, such as 12, is still black.
    EXPECT_EQ(logicalDriveStateText(12).colour, TextColour::Black);
}

TEST(StatusTexts, FanSpeeds)
{
    // The expected values fit 337500 divided by the reading, truncated (41 gives 8231.7, so 8231),
    // with readings 41 to 254 accepted.
    EXPECT_EQ(fan12Rpm(45), 7500);
    EXPECT_EQ(fan12Rpm(40), std::nullopt);
    EXPECT_EQ(fan12Rpm(41), 8231);
    EXPECT_EQ(fan12Rpm(254), 1328);
    EXPECT_EQ(fan12Rpm(255), std::nullopt);
    // The expected values fit the reading times 30, with readings 36 to 239 accepted.
    EXPECT_EQ(fan3Rpm(100), 3000);
    EXPECT_EQ(fan3Rpm(35), std::nullopt);
    EXPECT_EQ(fan3Rpm(239), 7170);
    EXPECT_EQ(fan3Rpm(240), std::nullopt);
}

} // namespace
} // namespace th
