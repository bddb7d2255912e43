#pragma once

#include "device/device_table.h"
#include "service/journal.h"

#include <QObject>
#include <QProcess>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace th::service {

/// One event as the event program sees it.
struct HookEvent {
    QString event;    ///< stable event name
    QString severity; ///< "critical" .. "info"
    QString text;     ///< the event log text
    int bus = -1;
    int target = -1;
    QString enclosure; ///< "vendor model revision"; empty for the program's own lines
};

/// "vendor model revision" of an enclosure, from its array page.
[[nodiscard]] QString hookEnclosureText(const DeviceEntry& entry);

/// The event of a log line of enclosure bus:target; entry is that
/// enclosure's table entry, nullptr when the table has none (no name).
[[nodiscard]] HookEvent hookEventFor(const QString& text, int bus, int target,
                                     const DeviceEntry* entry);

/// The environment of the event program for one event: the service's own
/// environment plus the TWINHARBOR_* variables.
[[nodiscard]] QProcessEnvironment hookEnvironment(const HookEvent& event,
                                                  const QProcessEnvironment& base);

/// Runs the event program once per event, like smartd's -M exec: no shell,
/// no arguments, the event in the environment, stdin from /dev/null and
/// stdout/stderr into the service's own. At most kMaxRunning at once,
/// further events wait in order; a run that outlasts the limit is killed.
/// Every failure is reported through the log function and counted; none
/// stops the service.
class HookRunner : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRunning = 4;
    static constexpr int kDefaultLimitMs = 30'000;
    /// Events waiting beyond this are dropped, and the drop is reported.
    static constexpr std::size_t kMaxQueued = 10'000;

    using LogFunction = std::function<void(Priority, const QString&)>;

    HookRunner(LogFunction log, QObject* parent = nullptr);
    ~HookRunner() override;

    /// The program to run; empty turns the hook off (waiting events stay).
    void setProgram(const QString& program) { program_ = program; }
    [[nodiscard]] const QString& program() const { return program_; }
    void setLimitMs(int ms) { limitMs_ = ms; }

    /// Queues the event and starts it when a slot is free.
    void submit(const HookEvent& event);

    [[nodiscard]] int running() const { return static_cast<int>(running_.size()); }
    [[nodiscard]] std::size_t queued() const { return queue_.size(); }
    /// Runs that failed to start, ended with a status other than 0, were
    /// killed at the limit, or were dropped from a full queue.
    [[nodiscard]] std::uint64_t failures() const { return failures_; }

    /// Waits until nothing runs or is queued, or msecs have passed; used at
    /// exit so that the last events still reach the program.
    bool waitForIdle(int msecs);

signals:
    /// Nothing runs or waits any more.
    void idle();

private:
    struct Run;
    void startNext();
    void finish(Run* run);
    void fail(const QString& message);

    LogFunction log_;
    QString program_;
    int limitMs_ = kDefaultLimitMs;
    std::deque<HookEvent> queue_;
    std::vector<std::unique_ptr<Run>> running_;
    std::vector<std::unique_ptr<Run>> finished_; ///< freed once their signals are out
    std::uint64_t failures_ = 0;
    std::uint64_t dropped_ = 0;
};

} // namespace th::service
