#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace th {

/// Status codes of an enclosure, as the status list shows them.
namespace status {
inline constexpr int kOperationRunning = -1;
inline constexpr int kNoHdd = 0;
inline constexpr int kOk = 1;
inline constexpr int kError = 2;
inline constexpr int kFatalError = 3;
inline constexpr int kSingleHdd = 4;
inline constexpr int kWarning = 5;
} // namespace status

/// The colours status texts are drawn in.
enum class TextColour { Black, Blue, Red };

struct ColouredText {
    QString text;
    TextColour colour = TextColour::Black;
    friend bool operator==(const ColouredText&, const ColouredText&) = default;
};

/// "No HDD", "OK", "Error", "Fatal error", "Single HDD", "Warning" for codes 0
/// to 5; empty for any other code.
[[nodiscard]] QString statusCodeText(int code);

/// Status list cell of an enclosure that stopped answering (red).
inline const QString kNotRespondingCellText = QStringLiteral("Not responding");

/// Status list cell colour: red for "Error", "Fatal error" and "Not
/// responding", else black.
[[nodiscard]] TextColour statusCellColour(const QString& text);

/// Capacity text of blocks x blockSize bytes ("%4.1f GB", "%4.0f MB", ...);
/// empty for 1024 bytes or less.
[[nodiscard]] QString formatByteSize(std::uint32_t blocks, std::uint32_t blockSize);

/// Capacity text of a count of 512-byte sectors ("%5.1f GB", ...); empty
/// below 2 sectors.
[[nodiscard]] QString formatSectorSize(std::uint32_t sectors);

/// Rate and remaining-time texts of a running operation; a member without a
/// value means the shown text stays as it was.
struct RateAndRemainingTime {
    std::optional<QString> rate;      ///< "%5.1fMB/min"
    std::optional<QString> remaining; ///< "%2dh:%02dm:%02ds"
};

/// From the blocks done since the previous sample over elapsedMs, counting
/// 2048 blocks per megabyte. shownPosition and shownTotal are the numbers on
/// the progress panel.
[[nodiscard]] RateAndRemainingTime showRateAndRemainingTime(std::uint32_t elapsedMs,
                                                            std::uint32_t previousPosition,
                                                            std::uint32_t shownPosition,
                                                            std::uint32_t shownTotal);

/// Disk status on the HDD panels from a 40-byte disk page.
[[nodiscard]] ColouredText diskStatusText(const std::uint8_t* diskPage);
/// "SATA 3.0Gb/S" or "SATA 1.5Gb/S" from the disk page's interface code.
[[nodiscard]] QString diskInterfaceText(std::uint8_t code);
/// Host interface text from the array page's interface code; no value for
/// the codes without a text (the shown text stays).
[[nodiscard]] std::optional<QString> hostInterfaceText(std::uint8_t code);
/// Logical drive state text (array page byte 3); states above 11 get a
/// neutral "Unknown (n)".
[[nodiscard]] ColouredText logicalDriveStateText(std::uint8_t state);
/// "NORMAL", "JBOD", "STRIPE", "NULL" or "MIRROR" from the RAID mode byte.
[[nodiscard]] QString raidModeLabel(std::uint8_t mode);

/// Fan speed texts appended to the fan hints; no value when the speed code
/// is out of its measurable range.
[[nodiscard]] std::optional<int> fan12Rpm(std::uint8_t code);
[[nodiscard]] std::optional<int> fan3Rpm(std::uint8_t code);

} // namespace th
