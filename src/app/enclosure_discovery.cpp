/*
 * Keeps the status list's first two columns in step with the device table. scanEnclosures fills
 * one row per registered enclosure, and refreshEnclosureIdentity rewrites one row's target text.
 * Arrivals start a single-shot timer whose timeout runs one re-scan and clears the rescan flag.
 * The transport, commands, table and status list are held by reference and must outlive this
 * object.
 */
#include "app/enclosure_discovery.h"

namespace th {

EnclosureDiscovery::EnclosureDiscovery(ScsiTransport& transport, EnclosureCommands& commands,
                                       DeviceTable& table, StatusListModel& statusList,
                                       QObject* parent)
    : QObject(parent),
      transport_(transport),
      commands_(commands),
      table_(table),
      statusList_(statusList)
{
    // Single-shot, so a burst of arrivals yields one re-scan: onDeviceArrived does not restart a
    // running timer, so the wait counts from the first arrival.
    arrivalTimer_.setSingleShot(true);
    arrivalTimer_.setInterval(kArrivalWaitMs);
    connect(&arrivalTimer_, &QTimer::timeout, this, &EnclosureDiscovery::onArrivalWaitOver);
}

bool EnclosureDiscovery::scanEnclosures()
{
    const std::vector<StatusListNames> rows = th::scanEnclosures(transport_, commands_, table_);
    // An empty result leaves the list as it was; showing the empty row is left to showNoEnclosure.
    if (rows.empty())
        return false;
    statusList_.setRows(static_cast<int>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int row = static_cast<int>(i);
        statusList_.setText(row, StatusListModel::kHostBusColumn, rows[i].hostBus);
        statusList_.setText(row, StatusListModel::kTargetColumn, rows[i].targetId);
    }
    return true;
}

void EnclosureDiscovery::showNoEnclosure()
{
    statusList_.setRows(1);
    statusList_.setText(0, StatusListModel::kHostBusColumn, {});
    statusList_.setText(0, StatusListModel::kTargetColumn, {});
    statusList_.setStatus(0, {}, StatusListModel::kNoStatusCode);
}

void EnclosureDiscovery::refreshEnclosureIdentity(int index)
{
    if (index < 0 || index >= table_.count)
        return;
    const DeviceEntry& entry = table_.entries[static_cast<std::size_t>(index)];
    if (entry.isFree())
        return;
    Identity identity;
    DeviceAddress address = entry.address();
    // The identity is always asked of LUN 0, whatever LUN the entry holds.
    address.lun = 0;
    if (!identifyEnclosure(commands_, address, identity))
        return;
    statusList_.setText(index, StatusListModel::kTargetColumn,
                        targetColumnText(entry.targetId, identity));
}

void EnclosureDiscovery::onDeviceArrived()
{
    if (!rescanOnArrival_ || arrivalTimer_.isActive())
        return;
    arrivalTimer_.start();
}

void EnclosureDiscovery::onArrivalWaitOver()
{
    const bool found = scanEnclosures();
    // Cleared whether or not anything was found, so later arrivals are ignored until the flag is
    // set again.
    rescanOnArrival_ = false;
    emit arrivalRescanDone(found);
}

} // namespace th
