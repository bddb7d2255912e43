#pragma once

#include "common/event_sinks.h"
#include "settings/settings.h"

namespace th {

/// What the shell needs of the event log: the start-up check, loading the
/// file into the Event Log page, appending entries, and the flag that drops
/// entries during a rescan.
class ShellEventLog : public EventLogSink {
public:
    virtual void CheckEventLogFile() = 0;
    virtual void LoadEventLog() = 0;
    virtual void setLogSuspended(bool suspended) = 0;
};

/// What the shell needs of the settings store.
class ShellSettings {
public:
    virtual ~ShellSettings() = default;
    /// Fills settings; may warn through the program's prompt.
    virtual void LoadSettings(Settings& settings) = 0;
    virtual void SaveSettings(const Settings& settings) = 0;
};

/// The poll cycle as the shell drives it at start-up and after a rescan.
class ShellPoll {
public:
    virtual ~ShellPoll() = default;
    /// One poll of all enclosures (the timer's handler).
    virtual void Timer_MirrorStatusTimer() = 0;
    /// Writes the status summary lines to the event log.
    virtual void WriteStatusSummary() = 0;
    /// Remembers now as the time of the last status summary.
    virtual void markStatusSummary() = 0;
    /// The initial-poll flag: set around the direct polls of start-up and
    /// rescan, so the first reads count as start-up.
    virtual void setInitialPoll(bool on) = 0;
};

/// Mail as the shell drives it: open at start, quit at exit.
class ShellMail {
public:
    virtual ~ShellMail() = default;
    virtual void ConnectMailServer() = 0;
    /// Ends the SMTP connection with QUIT when it is open.
    virtual void quitIfConnected() = 0;
};

} // namespace th
