#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

struct udev;
struct udev_monitor;

namespace th {

/// Announces SCSI generic devices that appear ("add" on subsystem
/// scsi_generic). Listens to udevd's events, or to the kernel's where no
/// udevd runs; without either it stays silent.
class UdevArrivalWatcher : public QObject {
    Q_OBJECT
public:
    explicit UdevArrivalWatcher(QObject* parent = nullptr);
    ~UdevArrivalWatcher() override;

    [[nodiscard]] bool isWatching() const { return notifier_ != nullptr; }

signals:
    void deviceArrived();

private:
    void onReadable();

    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
};

class SimArrivalWatcher;

/// Announces devices arriving on the enclosure simulator's bus, from its
/// watch stream. Silent when the simulator does not answer; stops when it
/// goes away.
class SimArrivalNotifier : public QObject {
    Q_OBJECT
public:
    explicit SimArrivalNotifier(const QString& socketPath, QObject* parent = nullptr);
    ~SimArrivalNotifier() override;

    [[nodiscard]] bool isWatching() const { return notifier_ != nullptr; }

signals:
    void deviceArrived();

private:
    void onReadable();

    std::unique_ptr<SimArrivalWatcher> watcher_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace th
