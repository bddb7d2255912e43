/*
 * Turns device arrivals into a deviceArrived signal, taken either from udev events for
 * scsi_generic devices or from the simulator's watch connection. Each watcher puts a
 * QSocketNotifier on its descriptor. When that is readable, it reads what is waiting and emits for
 * each udev "add" or once per simulator read holding any true event. If setup fails, no notifier
 * exists and the object never emits.
 */
#include "app/device_arrival.h"

#include "device/sim_bus_provider.h"

#include <libudev.h>

#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace th {

namespace {

udev_monitor* openMonitor(udev* context, const char* source)
{
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, source);
    if (!monitor)
        return nullptr;
    // Only scsi_generic devices pass the filter. If the filter or enabling fails, the monitor is
    // released and null is returned, so the caller can try another source.
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor, "scsi_generic", nullptr) < 0
        || udev_monitor_enable_receiving(monitor) < 0) {
        udev_monitor_unref(monitor);
        return nullptr;
    }
    return monitor;
}

bool udevdRuns()
{
    // udevd leaves its control socket here; without it the "udev" source
    // never delivers anything.
    return ::access("/run/udev/control", F_OK) == 0;
}

} // namespace

UdevArrivalWatcher::UdevArrivalWatcher(QObject* parent)
    : QObject(parent)
{
    udev_ = udev_new();
    if (!udev_)
        return;
    if (udevdRuns())
        monitor_ = openMonitor(udev_, "udev");
    // Falls back to raw kernel events when udevd is not running or the udev source cannot be
    // opened.
    if (!monitor_)
        monitor_ = openMonitor(udev_, "kernel");
    if (!monitor_)
        return;
    notifier_ =
        std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor_), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &UdevArrivalWatcher::onReadable);
}

UdevArrivalWatcher::~UdevArrivalWatcher()
{
    // The notifier goes first, while the monitor whose descriptor it watches still exists.
    notifier_.reset();
    if (monitor_)
        udev_monitor_unref(monitor_);
    if (udev_)
        udev_unref(udev_);
}

void UdevArrivalWatcher::onReadable()
{
    // Keeps reading until the monitor returns no device, so one wake-up handles every queued
    // event. Only the "add" action counts.
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        const char* action = udev_device_get_action(device);
        const bool added = action && std::strcmp(action, "add") == 0;
        udev_device_unref(device);
        if (added)
            emit deviceArrived();
    }
}

SimArrivalNotifier::SimArrivalNotifier(const QString& socketPath, QObject* parent)
    : QObject(parent),
      watcher_(SimArrivalWatcher::connect(socketPath.toStdString()))
{
    // With no connection no notifier is made, so onReadable is never called with a null watcher.
    if (!watcher_)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(watcher_->fd(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &SimArrivalNotifier::onReadable);
}

SimArrivalNotifier::~SimArrivalNotifier() = default;

void SimArrivalNotifier::onReadable()
{
    std::vector<bool> events;
    const bool alive = watcher_->readEvents(events);
    if (!alive) {
        notifier_->setEnabled(false); // the simulator has gone; nothing more will come
    } else if (watcher_->fd() != notifier_->socket()) {
        // The watcher started a new connection after a runaway line.
        notifier_ = std::make_unique<QSocketNotifier>(watcher_->fd(), QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this,
                &SimArrivalNotifier::onReadable);
    }
    // One re-scan answers any number of arrivals read at once.
    if (std::find(events.begin(), events.end(), true) != events.end())
        emit deviceArrived();
}

} // namespace th
