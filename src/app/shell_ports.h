#pragma once

namespace th {

/// Mail as the shell drives it: the connection opened at start (when mail
/// notification is on) and closed with QUIT at exit.
class ShellMail {
public:
    virtual ~ShellMail() = default;
    virtual void ConnectMailServer() = 0;
    /// Ends the SMTP connection with QUIT when it is open.
    virtual void quitIfConnected() = 0;
};

} // namespace th
