#pragma once

#include <QString>

#include <chrono>
#include <vector>

namespace th::service {

/// The service manager's notification socket (sd_notify). Every call does
/// nothing when $NOTIFY_SOCKET is unset.
class SystemdNotifier {
public:
    /// The initial scan is done: READY=1 with a status line.
    void ready(const QString& status);
    /// STATUS=, a one-line summary ("3 enclosures, 1 warning").
    void status(const QString& status);
    /// WATCHDOG=1 (from the poll loop).
    void watchdog();
    /// RELOADING=1 while the settings are read again, READY=1 after.
    void reloading();
    void reloaded();
    /// STOPPING=1 at the start of the exit steps.
    void stopping();

    /// The watchdog period asked for by WatchdogSec=, zero when none.
    [[nodiscard]] static std::chrono::microseconds watchdogPeriod();

private:
    static void send(const QString& state);
};

/// "no enclosure", "1 enclosure, OK", "3 enclosures, 1 warning, 1 error",
/// with "paused: " before it while paused. counts: status codes of the
/// enclosures as the status list shows them (-1 busy .. 5 warning).
[[nodiscard]] QString statusSummaryLine(const std::vector<int>& statusCodes, bool paused);

} // namespace th::service
