#pragma once

#include "device/device_table.h"
#include "device/enclosure_commands.h"
#include "device/scsi_transport.h"
#include "maintenance/maintenance_rules.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// `twinharborctl status`: every enclosure read once (the initial poll's
// reads, nothing logged), in the status list's and the information page's
// own words, as a table or as a JSON document (docs/json.md), with the exit
// status of a monitoring plugin.
namespace th::ctl {

/// Monitoring-plugin exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitWarning = 1;
inline constexpr int kExitCritical = 2;
inline constexpr int kExitUnknown = 3;

/// The JSON schema version; raised only when a field changes meaning.
inline constexpr int kJsonVersion = 1;

struct DiskReport {
    int number = 0; ///< 1 or 2
    int state = 0;  ///< disk page byte 1: 0 no disk, 1 working, 2 failed or stopped
    QString status; ///< the information page's words ("Primary", "No disk", ...)
    QString vendor, model, revision;
    std::uint64_t capacityBytes = 0;
    QString capacityText; ///< "149.0 GB"
    QString interfaceText;
    bool badSectors = false;
    std::optional<int> temperatureC;
    QString temperatureState; ///< "normal", "over-heat", "sensor-error", "unknown"; empty: none
};

struct FanReport {
    int number = 0;
    QString state; ///< "ok", "failed", "disabled"
    std::optional<int> rpm;
    QString text; ///< "Fan1 OK (5625 rpm)"
};

struct OperationReport {
    QString kind; ///< "rebuild", "compare", "scan"
    int disk = 0; ///< the scanned disk; 0 for rebuild and compare
    int percent = 0;
    std::uint32_t positionBlocks = 0;
    std::uint32_t totalBlocks = 0;
};

struct EnclosureReport {
    int bus = 0;
    int target = 0;
    QString adapter;
    QString vendor, model, revision;
    bool readable = true; ///< the status pages could be read
    int raidMode = 0;
    QString raidModeText;  ///< "MIRROR", "NORMAL", ...
    int statusCode = 1;    ///< the status list's code (-1 operation running, 0..5)
    QString statusText;    ///< the status list's words ("OK", "Rebuilding  37%", ...)
    int arrayState = 0;    ///< array page byte 3, the logical drive state 0..11
    QString logicalStatus; ///< the logical drive's state ("Mirror active", ...)
    QString hostInterface; ///< "SCSI 160MB/S", "USB High Speed"
    std::uint64_t capacityBytes = 0;
    QString capacityText;
    std::vector<DiskReport> disks;
    std::vector<FanReport> fans;
    std::optional<OperationReport> operation;
    int exitCode = kExitOk;
    QString exitReason; ///< why the exit code is not 0
};

/// "H:T".
[[nodiscard]] QString addressText(int bus, int target);

/// Builds the report of one enclosure from its device-table entry after the
/// initial poll; statusText/statusCode are the poll's.
[[nodiscard]] EnclosureReport makeReport(const DeviceEntry& entry, const QString& adapter,
                                         int statusCode, const QString& statusText, bool readable);

/// The disk of the running scan (1 or 2), 0 when none runs.
[[nodiscard]] int runningScanDisk(const DeviceEntry& entry);

/// The exit code of one enclosure and why (docs/json.md has the table).
struct Verdict {
    int exitCode = kExitOk;
    QString reason;
};
[[nodiscard]] Verdict verdictFor(const EnclosureReport& report);

/// Discovers and reads every enclosure once. No event is logged and no
/// mail is sent; the commands a poll would send are not sent.
struct StatusScan {
    bool busLoaded = false;
    std::vector<EnclosureReport> enclosures;
};
[[nodiscard]] StatusScan scanStatus(ScsiTransport& transport, EnclosureCommands& commands,
                                    DeviceTable& table);

/// The worst exit code of the reports; kExitUnknown for none.
[[nodiscard]] int overallExitCode(const std::vector<EnclosureReport>& reports);

[[nodiscard]] QString statusTable(const std::vector<EnclosureReport>& reports);
[[nodiscard]] QJsonObject statusJson(const std::vector<EnclosureReport>& reports, int exitCode);
[[nodiscard]] QJsonObject enclosureJson(const EnclosureReport& report);

} // namespace th::ctl
