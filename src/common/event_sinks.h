#pragma once

#include <QString>

namespace th {

/// Where events go: the event log (file line and Event Log row). bus and
/// target are -1 for program-level entries.
class EventLogSink {
public:
    virtual ~EventLogSink() = default;
    virtual void addLogEntry(int bus, int target, const QString& text) = 0;
};

/// Mail notification as the poll sees it: events are queued per enclosure
/// and sent as one message after the enclosure's pass.
class MailSink {
public:
    virtual ~MailSink() = default;
    /// Queues the event's mail lines; dropped when mail notification is off.
    virtual void queueMailEvent(int bus, int target, const QString& text) = 0;
    /// Sends what was queued as one message, if anything was.
    virtual void sendPendingMail() = 0;
};

/// Drops every event: for a poll whose results only its caller reads.
class DiscardEvents final : public EventLogSink, public MailSink {
public:
    void addLogEntry(int, int, const QString&) override {}
    void queueMailEvent(int, int, const QString&) override {}
    void sendPendingMail() override {}
};

} // namespace th
