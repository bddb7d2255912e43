#pragma once

#include <cstdint>

namespace th {

/// Which classes of events are mailed (besides bad sectors and RAID mode
/// changes, which always are). One record for the settings, the mail setup
/// and the event detection.
struct NotifyFilter {
    bool failNotify = true;
    bool removeNotify = true;
    bool insertNotify = false;
    bool fanNotify = true;
    bool overHeatNotify = true;
    bool rebuildNotify = true;

    bool operator==(const NotifyFilter&) const = default;
};

/// The program's preferences as held in memory for the whole run. The mail
/// server strings and the enciphered password are not held: they are read
/// from the store each time they are needed.
struct Settings : NotifyFilter {
    std::int32_t updateTimer = 10;  ///< poll interval in seconds, 3..30
    std::int32_t saveLogHours = 12; ///< hours between status summaries, 0..24; 0 = none
    std::int32_t compareSpeed = 2;  ///< 1 "Fast", 2 "Normal", 3 "Slow"
    bool errorPopup = true;
    bool showOnStart = false;
    /// Desktop notifications while the window is hidden.
    bool desktopNotify = true;

    bool enableMailNotify = false;
    bool smtpNeedsAuth = false;

    [[nodiscard]] NotifyFilter& notifyFilter() { return *this; }
    [[nodiscard]] const NotifyFilter& notifyFilter() const { return *this; }
};

} // namespace th
