#pragma once

#include <QString>

// The control socket of the monitor service twinharbord, shared by the
// service and the desktop program. A client connects to the Unix stream
// socket and sends one command a line; every command gets one line back.
//
//   pause     -> "ok paused"   the service sends no command to any
//                              enclosure while this connection holds the
//                              pause (until "continue" or until it closes)
//   continue  -> "ok running"  (or "ok paused" while others hold a pause)
//   status    -> "running: 2 enclosures, OK", "paused: ...", "searching: ..."
//
// Anyone who can reach the socket may ask for the status; pause and
// continue are for root, the service's own user and members of group
// "disk" (those who may drive the enclosures themselves). Anything else is
// answered with "error ...".
namespace th {

/// Where the socket lives unless $TWINHARBOR_CONTROL_SOCKET names another
/// place; the service makes it in $RUNTIME_DIRECTORY when systemd sets that.
inline constexpr char kControlSocketPath[] = "/run/twinharbor/control";
inline constexpr char kControlSocketName[] = "control";
inline constexpr char kControlSocketVariable[] = "TWINHARBOR_CONTROL_SOCKET";

inline constexpr char kControlPause[] = "pause";
inline constexpr char kControlContinue[] = "continue";
inline constexpr char kControlStatus[] = "status";
inline constexpr char kReplyPaused[] = "ok paused";
inline constexpr char kReplyRunning[] = "ok running";

/// The socket path a client uses: $TWINHARBOR_CONTROL_SOCKET, else the
/// fixed path.
inline QString controlSocketPathForClient()
{
    const QString path = qEnvironmentVariable(kControlSocketVariable);
    return path.isEmpty() ? QString::fromLatin1(kControlSocketPath) : path;
}

} // namespace th
