/*
 * Sends service-manager notifications through sd_notify and builds the one-line STATUS text from
 * the enclosures' status codes. Each notifier method formats one state string and hands it to
 * send. statusSummaryLine only produces text, which callers pass to ready or status.
 */
#include "service/systemd_notifier.h"

#include <systemd/sd-daemon.h>

#include <QStringList>

#include <vector>

namespace th::service {

// The first argument 0 leaves $NOTIFY_SOCKET set, so later calls still reach the manager.
void SystemdNotifier::send(const QString& state)
{
    // sd_notify is a no-op without NOTIFY_SOCKET; failures are not ours to
    // handle (the manager will time out on its own).
    sd_notify(0, state.toUtf8().constData());
}

void SystemdNotifier::ready(const QString& status)
{
    // Several assignments travel in one message, separated by a newline.
    send(QStringLiteral("READY=1\nSTATUS=%1").arg(status));
}

void SystemdNotifier::status(const QString& status)
{
    send(QStringLiteral("STATUS=%1").arg(status));
}

void SystemdNotifier::watchdog()
{
    send(QStringLiteral("WATCHDOG=1"));
}

void SystemdNotifier::reloading()
{
    send(QStringLiteral("RELOADING=1"));
}

void SystemdNotifier::reloaded()
{
    send(QStringLiteral("READY=1"));
}

void SystemdNotifier::stopping()
{
    send(QStringLiteral("STOPPING=1"));
}

std::chrono::microseconds SystemdNotifier::watchdogPeriod()
{
    std::uint64_t usec = 0;
    // A zero return means no watchdog was asked for, and a negative one means the variables could
    // not be read; either case gives zero.
    if (sd_watchdog_enabled(0, &usec) <= 0)
        return std::chrono::microseconds(0);
    return std::chrono::microseconds(usec);
}

QString statusSummaryLine(const std::vector<int>& statusCodes, bool paused)
{
    // The status codes of the status list: -1 operation running, 0 "No HDD",
    // 1 "OK", 2 "Error", 3 "Fatal error", 4 "Single HDD", 5 "Warning".
    int busy = 0, noDisk = 0, errors = 0, fatal = 0, single = 0, warnings = 0;
    // Code 1 ("OK") and unknown codes count only towards the total.
    for (int code : statusCodes) {
        switch (code) {
        case -1:
            ++busy;
            break;
        case 0:
            ++noDisk;
            break;
        case 2:
            ++errors;
            break;
        case 3:
            ++fatal;
            break;
        case 4:
            ++single;
            break;
        case 5:
            ++warnings;
            break;
        default:
            break;
        }
    }
    QStringList parts;
    const auto count = statusCodes.size();
    if (count == 0)
        parts << QStringLiteral("no enclosure");
    else
        parts << QStringLiteral("%1 enclosure%2").arg(count).arg(count == 1 ? "" : "s");
    // Zero counts are left out, and parts follow the fixed order fatal, error, single, no disk,
    // warning, busy: codes {1, 5, 2, 2} give "4 enclosures, 2 errors, 1 warning".
    auto add = [&parts](int n, const char* one, const char* many) {
        if (n > 0)
            parts << QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
    };
    add(fatal, "fatal error", "fatal errors");
    add(errors, "error", "errors");
    add(single, "single disk", "single disks");
    add(noDisk, "without disks", "without disks");
    add(warnings, "warning", "warnings");
    add(busy, "busy", "busy");
    // Only the total was added, so nothing was counted as a problem: e.g. {1, 1} gives "2
    // enclosures, OK".
    if (count > 0 && parts.size() == 1)
        parts << QStringLiteral("OK");
    const QString line = parts.join(QStringLiteral(", "));
    return paused ? QStringLiteral("paused: ") + line : line;
}

} // namespace th::service
