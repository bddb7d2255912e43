#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>
#include <vector>

namespace th {

/// Turns SIGTERM and SIGHUP (the session or the system ending the program)
/// into a Qt signal on the event loop, through a self-pipe. One instance per
/// process; it restores the default handlers when destroyed. While installed,
/// its pipe is the bus's quit notifier (device/bus_provider.h): a command
/// waiting on a stalled bus gives up when the signal comes.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    /// Turns the given signals instead (the service: SIGTERM, SIGINT, SIGHUP).
    explicit TerminationSignals(std::vector<int> signalNumbers, QObject* parent = nullptr);
    ~TerminationSignals() override;

    [[nodiscard]] bool isInstalled() const { return notifier_ != nullptr; }

signals:
    void terminationRequested(int signalNumber);

private:
    void onReadable();

    std::vector<int> handled_;
    int fds_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace th
