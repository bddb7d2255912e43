#pragma once

#include "app/status_list_model.h"
#include "device/device_table.h"
#include "device/discovery.h"
#include "device/enclosure_commands.h"
#include "device/scsi_transport.h"

#include <QObject>
#include <QTimer>

#include <functional>

namespace th {

/// Discovery as the main window uses it: rebuilds the device table and the
/// first two status list columns, re-identifies one entry in place, and
/// re-scans after a device arrives when a firmware update asked for it.
class EnclosureDiscovery : public QObject {
    Q_OBJECT
public:
    /// How long an arrival waits before the re-scan, so the device can settle.
    static constexpr int kArrivalWaitMs = 5000;

    EnclosureDiscovery(ScsiTransport& transport, EnclosureCommands& commands, DeviceTable& table,
                       StatusListModel& statusList, QObject* parent = nullptr);

    /// True when at least one enclosure was registered. The status list gets
    /// one row per enclosure; with none found it is left as it was.
    bool scanEnclosures();

    /// The status list after a rescan that found nothing: one empty row.
    void showNoEnclosure();

    /// Re-identifies entry index and rewrites its column 1; the table entry
    /// is not changed. Nothing happens when the device does not identify.
    void refreshEnclosureIdentity(int index);

    /// Set by the firmware update for an enclosure that leaves the bus while
    /// it programs; cleared by the re-scan that follows its arrival.
    void setRescanOnArrival(bool on) { rescanOnArrival_ = on; }
    [[nodiscard]] bool rescanOnArrival() const { return rescanOnArrival_; }

    /// Injectable for tests; kArrivalWaitMs by default.
    void setArrivalWait(int ms) { arrivalTimer_.setInterval(ms); }
    [[nodiscard]] bool arrivalPending() const { return arrivalTimer_.isActive(); }

    /// A device arrived: with the flag set, re-scan after the wait (without
    /// blocking the window). Arrivals during the wait join that re-scan.
    void onDeviceArrived();

signals:
    /// The arrival re-scan ran.
    void arrivalRescanDone(bool found);

private:
    void onArrivalWaitOver();

    ScsiTransport& transport_;
    EnclosureCommands& commands_;
    DeviceTable& table_;
    StatusListModel& statusList_;
    bool rescanOnArrival_ = false;
    QTimer arrivalTimer_;
};

} // namespace th
