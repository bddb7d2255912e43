#pragma once

namespace th {

/// The maintenance menu items whose state the maintenance commands decide.
enum class MaintenanceMenu {
    Setup,            ///< "Duplex Guard &Setup..."
    ExtendMirrorSize, ///< "&Extend Mirror Size..."
    ChangeRaidMode,   ///< "&Change RAID Mode..."
    StartRebuild,     ///< "Start rebuilding..."
    UpdateFirmware,   ///< "&Update Firmware..."
};

/// What the maintenance commands need from the main window. The main window
/// implements it; tests record the calls.
class MaintenanceHost {
public:
    virtual ~MaintenanceHost() = default;

    /// Device-table index of the enclosure the commands act on; -1 when none.
    [[nodiscard]] virtual int selectedEnclosure() const = 0;

    virtual void setMenuEnabled(MaintenanceMenu item, bool enabled) = 0;
    virtual void setMenuVisible(MaintenanceMenu item, bool visible) = 0;

    /// Looks of btnCompare and btnScan: "Stop compare"/"Stop scan" in red when
    /// running, "Compare HDDs"/"Scan HDD" in blue otherwise (caption and hint).
    /// setScanLook also enables btnScan.
    virtual void setCompareLook(bool running) = 0;
    virtual void setScanLook(bool running) = 0;
    virtual void setCompareEnabled(bool enabled) = 0;
    virtual void setScanEnabled(bool enabled) = 0;

    /// Ends the program; force skips the exit question. True when ending.
    virtual bool exitProgram(bool force) = 0;

    /// The program-wide flag that makes discovery run again when a device
    /// arrives (set after programming an enclosure in the mask state).
    virtual void setRescanOnArrival(bool rescan) = 0;

    /// Hourglass while true, arrow again when false.
    virtual void setBusyCursor(bool busy) = 0;

    /// Lets queued window events run (before a configuration write).
    virtual void processPendingEvents() = 0;
};

} // namespace th
