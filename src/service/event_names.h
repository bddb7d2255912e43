#pragma once

#include <QByteArray>
#include <QString>

#include <span>

namespace th::service {

/// syslog priorities (sd-daemon(3), syslog(3)).
enum class Priority : int {
    Critical = 2,
    Error = 3,
    Warning = 4,
    Notice = 5,
    Info = 6,
};

/// One kind of event: its stable name (journal field TWINHARBOR_EVENT, the
/// hook's TWINHARBOR_EVENT, the metrics label event) and its priority.
/// The names never change once released: sites filter and alert on them.
struct EventKind {
    const char* name;
    Priority priority;
};

/// Kinds of the lines the monitor writes besides enclosure events.
namespace events {
inline constexpr EventKind kServiceStarted{"service-started", Priority::Info};
inline constexpr EventKind kServiceStopped{"service-stopped", Priority::Info};
inline constexpr EventKind kStatusSummary{"status-summary", Priority::Info};
inline constexpr EventKind kNotFound{"enclosure-not-found", Priority::Warning};
inline constexpr EventKind kArrangementWarning{"arrangement-warning", Priority::Warning};
inline constexpr EventKind kPaused{"monitor-paused", Priority::Notice};
inline constexpr EventKind kContinued{"monitor-continued", Priority::Notice};
/// A message of the program that fits no other kind (a settings or log
/// file problem, a mail failure).
inline constexpr EventKind kMessage{"message", Priority::Warning};
inline constexpr EventKind kMailFailed{"mail-failed", Priority::Error};
inline constexpr EventKind kHookFailed{"hook-failed", Priority::Error};
inline constexpr EventKind kSettingsReloaded{"settings-reloaded", Priority::Info};
inline constexpr EventKind kOther{"other", Priority::Info};
} // namespace events

/// The kind of an event log text, from the fixed texts of event detection
/// and the program; kOther for a text that is none of them.
[[nodiscard]] EventKind classifyEventText(const QString& text);

/// Every enclosure event kind, for counters that list them all.
[[nodiscard]] std::span<const EventKind> enclosureEventKinds();

/// "critical", "error", "warning", "notice" or "info".
[[nodiscard]] const char* severityName(Priority priority);

} // namespace th::service
