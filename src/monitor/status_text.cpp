/*
 * Turns raw enclosure page bytes and counters into the texts and colours shown by the status list,
 * the HDD panels and the progress panel. Capacity texts scale by powers of 1024. Through sized,
 * they drop the decimal once the value reaches 800 of a unit. Status, interface, drive-state and
 * RAID-mode texts come from fixed tables or switches keyed by one page byte. An empty text or an
 * optional without a value means the shown text stays as it was or stays blank. The rate function
 * works in 64 bits so that long remaining times do not overflow.
 */
#include "monitor/status_text.h"

#include "device/status_pages.h"

#include <array>
#include <cstdint>

namespace th {

namespace {

constexpr double kKilo = 1024.0;
constexpr double kMega = 1048576.0;
constexpr double kGiga = 1073741824.0;
// Values from this on are shown without a decimal.
constexpr double kWholeFrom = 800.0;

// Thresholds in 512-byte sectors: 2^21 sectors is 1 GiB, 2^11 is 1 MiB and 2 sectors is 1 KiB.
constexpr std::uint32_t kSectorsGigaFrom = 1u << 21;
constexpr std::uint32_t kSectorsMegaFrom = 1u << 11;
constexpr std::uint32_t kSectorsKiloFrom = 2;

// 2048 blocks of 512 bytes make one MiB, so a block count divided by this gives megabytes.
constexpr double kBlocksPerMegabyte = 2048.0;
// At or below this rate a rate text is still produced, but no remaining time, which keeps the
// division by the rate away from zero.
constexpr float kMinimumRate = 0.0001f;
constexpr int kSecondsPerHour = 3600;
constexpr int kSecondsPerMinute = 60;

// The format is chosen by value: 799.9 prints with one decimal as "799.9 GB", while 850.3 prints
// with none as " 850 GB".
QString sized(double v, const char* decimal, const char* whole)
{
    return QString::asprintf(v < kWholeFrom ? decimal : whole, v);
}

} // namespace

QString statusCodeText(int code)
{
    static const std::array<const char*, 6> texts = {"No HDD",      "OK",         "Error",
                                                     "Fatal error", "Single HDD", "Warning"};
    // Negative codes, including the operation-running code -1, and codes above 5 give an empty
    // text.
    if (code < 0 || code >= static_cast<int>(texts.size()))
        return {};
    return QString::fromLatin1(texts[static_cast<std::size_t>(code)]);
}

TextColour statusCellColour(const QString& text)
{
    // Only these exact texts turn red, so any other wording, "Warning" included, stays black.
    return text == QLatin1String("Error") || text == QLatin1String("Fatal error")
                   || text == kNotRespondingCellText
               ? TextColour::Red
               : TextColour::Black;
}

QString formatByteSize(std::uint32_t blocks, std::uint32_t blockSize)
{
    // The product is taken in double because blocks times blockSize can pass the 32-bit range. The
    // comparisons are strict: exactly 1 GiB (2,097,152 blocks of 512) falls to the MB branch and
    // prints "1024 MB".
    const double bytes = static_cast<double>(blocks) * static_cast<double>(blockSize);
    if (bytes > kGiga)
        return sized(bytes / kGiga, "%4.1f GB", "%4.0f GB");
    if (bytes > kMega)
        return sized(bytes / kMega, "%4.1f MB", "%4.0f MB");
    if (bytes > kKilo)
        return sized(bytes / kKilo, "%4.1f KB", "%4.0f KB");
    return {};
}

QString formatSectorSize(std::uint32_t sectors)
{
    // Single precision, as the enclosure's own tools show these figures.
    if (sectors >= kSectorsGigaFrom) {
        // Shifting by 11 gives whole MiB, and dividing by 1024 gives GiB; for example, 3,145,728
        // sectors become 1536 MiB and print as "  1.5 GB". The shift drops any partial MiB.
        const float v = static_cast<float>(sectors >> 11) / 1024.0f;
        return sized(v, "%5.1f GB", "%5.0f GB");
    }
    if (sectors >= kSectorsMegaFrom) {
        // sectors >> 1 is KiB and dividing by 1024 gives MiB: 4096 sectors become 2048 KiB and
        // print as "  2.0 MB".
        const float v = static_cast<float>(sectors >> 1) / 1024.0f;
        return sized(v, "%5.1f MB", "%5.0f MB");
    }
    if (sectors >= kSectorsKiloFrom) {
        const float v = static_cast<float>(sectors >> 1);
        return sized(v, "%5.1f KB", "%5.0f KB");
    }
    return {};
}

RateAndRemainingTime showRateAndRemainingTime(std::uint32_t elapsedMs,
                                              std::uint32_t previousPosition,
                                              std::uint32_t shownPosition, std::uint32_t shownTotal)
{
    RateAndRemainingTime out;
    // The difference is signed and 64-bit, so a position that did not advance or went backwards
    // gives done <= 0, and both texts stay as shown.
    const std::int64_t done =
        static_cast<std::int64_t>(shownPosition) - static_cast<std::int64_t>(previousPosition);
    if (done <= 0 || elapsedMs == 0)
        return out;
    // Blocks / 2048 gives MB; divided by the milliseconds and times 1000 it gives MB per second.
    // For example, 204,800 blocks in 10,000 ms is 10 MB/s, shown as "600.0MB/min".
    const float rate = static_cast<float>(static_cast<double>(done) / kBlocksPerMegabyte
                                          / static_cast<double>(elapsedMs) * 1000.0);
    out.rate = QString::asprintf("%5.1fMB/min", static_cast<double>(rate * 60.0f));
    // With 3,686,400 blocks still to go at 10 MB/s, left is 1800 MB and seconds is 180, shown as "
    // 0h:03m:00s".
    if (rate > kMinimumRate) {
        // A position past the total leaves nothing to do rather than a
        // negative time.
        std::int64_t left =
            (static_cast<std::int64_t>(shownTotal) - static_cast<std::int64_t>(shownPosition))
            / static_cast<std::int64_t>(kBlocksPerMegabyte);
        if (left < 0)
            left = 0;
        // In 64 bits: a slow rate over a large disk exceeds the 32-bit range.
        const auto seconds =
            static_cast<long long>(static_cast<double>(left) / static_cast<double>(rate));
        out.remaining = QString::asprintf("%2lldh:%02lldm:%02llds", seconds / kSecondsPerHour,
                                          (seconds / kSecondsPerMinute) % kSecondsPerMinute,
                                          seconds % kSecondsPerMinute);
    }
    return out;
}

ColouredText diskStatusText(const std::uint8_t* p)
{
    using namespace layout::disk;
    // A bad-sector byte of 1 wins over every state and role.
    if (p[kBadSectors] == 1)
        return {QStringLiteral("Bad Sector"), TextColour::Red};
    if (p[kState] == kPresent) {
        const std::uint8_t role = p[kRole];
        // The scanning bit is tested before the exact role values, so any role with that bit set
        // reads "Scanning".
        if (role & kRoleScanning)
            return {QStringLiteral("Scanning"), TextColour::Blue};
        switch (role) {
        case kRoleSecondary:
        case kRoleSecondaryAlt:
            return {QStringLiteral("Secondary"), TextColour::Blue};
        case kRolePrimary:
        case kRolePrimaryAlt:
            return {QStringLiteral("Primary"), TextColour::Blue};
        case kRoleReadWrite:
            return {QStringLiteral("Read/Write"), TextColour::Black};
        case kRoleWriteOnly:
            return {QStringLiteral("Write only"), TextColour::Black};
        case kRoleReadOnly:
            return {QStringLiteral("Read only"), TextColour::Black};
        case kRoleDisabled:
            return {QStringLiteral("R/W disabled"), TextColour::Black};
        case kRoleJbodFirst:
            return {QStringLiteral("JBOD first drive"), TextColour::Black};
        case kRoleJbodLast:
            return {QStringLiteral("JBOD last drive"), TextColour::Black};
        // Any other role byte of a present disk reads plain "OK".
        default:
            return {QStringLiteral("OK"), TextColour::Black};
        }
    }
    if (p[kState] == kAbsent)
        return {QStringLiteral("No disk"), TextColour::Red};
    if (p[kState] == kFailed)
        return {QStringLiteral("HD failed/stopped"), TextColour::Red};
    // A state byte other than present, absent or failed is shown with its number.
    return {QStringLiteral("Unknown (%1)").arg(p[kState]), TextColour::Red};
}

QString diskInterfaceText(std::uint8_t code)
{
    // Only this one bit is tested; every code without it reads as 1.5 Gb/s.
    return code & layout::disk::kSata3Bit ? QStringLiteral("SATA 3.0Gb/S")
                                          : QStringLiteral("SATA 1.5Gb/S");
}

std::optional<QString> hostInterfaceText(std::uint8_t code)
{
    constexpr std::uint8_t kUsbFull = 0xB0;
    constexpr std::uint8_t kUsbHigh = 0xB1;
    if (code == kUsbFull)
        return QStringLiteral("USB Full Speed");
    if (code == kUsbHigh)
        return QStringLiteral("USB High Speed");
    static const std::array<const char*, 7> scsi = {"SCSI Async",  "SCSI 10MB/S", "SCSI 20MB/S",
                                                    "SCSI 40MB/S", "SCSI 80MB/S", "SCSI 160MB/S",
                                                    "SCSI 320MB/S"};
    // Outside the two USB codes only the low nibble counts: 0xB2 gives "SCSI 20MB/S", and nibbles
    // 7 to 15 give no value.
    const std::size_t nibble = code & 0x0F;
    if (nibble < scsi.size())
        return QString::fromLatin1(scsi[nibble]);
    return std::nullopt;
}

ColouredText logicalDriveStateText(std::uint8_t state)
{
    struct Row {
        const char* text;
        TextColour colour;
    };
    static const std::array<Row, 12> rows = {{
        {"Normal active", TextColour::Black},
        {"Mirror active", TextColour::Black},
        {"Rebuilding", TextColour::Blue},
        {"Comparing", TextColour::Blue},
        {"JBOD active", TextColour::Black},
        {"JBOD fail", TextColour::Red},
        {"Normal active", TextColour::Black},
        {"Normal fail", TextColour::Red},
        {"Mirror fail", TextColour::Red},
        {"Degraded", TextColour::Red},
        {"Stripe active", TextColour::Black},
        {"Stripe fail", TextColour::Red},
    }};
    // The byte indexes the 12 rows directly; 12 and above read "Unknown (n)" in black.
    if (state < rows.size())
        return {QString::fromLatin1(rows[state].text), rows[state].colour};
    return {QStringLiteral("Unknown (%1)").arg(state), TextColour::Black};
}

QString raidModeLabel(std::uint8_t mode)
{
    using namespace layout::array;
    switch (mode) {
    case kModeNormal:
        return QStringLiteral("NORMAL");
    case kModeJbod:
        return QStringLiteral("JBOD");
    case kModeStripe:
        return QStringLiteral("STRIPE");
    case kModeWrongArrangement:
        return QStringLiteral("NULL");
    // Every mode value not listed here, not only the mirror one, is labelled "MIRROR".
    default:
        return QStringLiteral("MIRROR");
    }
}

std::optional<int> fan12Rpm(std::uint8_t code)
{
    constexpr int kMinCode = 40, kMaxCode = 255, kRpmFactor = 337'500;
    // Only codes 41 to 254 give a speed, and the speed falls as the code rises; for example, 135
    // gives 337,500 / 135 = 2500 rpm.
    if (code > kMinCode && code < kMaxCode)
        return kRpmFactor / code;
    return std::nullopt;
}

std::optional<int> fan3Rpm(std::uint8_t code)
{
    constexpr int kMinCode = 35, kMaxCode = 240, kRpmPerStep = 30;
    // Only codes 36 to 239 give a speed, and the speed rises with the code; for example, 100 gives
    // 3000 rpm.
    if (code > kMinCode && code < kMaxCode)
        return code * kRpmPerStep;
    return std::nullopt;
}

} // namespace th
