/*
 * Bridges POSIX signals to the Qt event loop through a socket pair. The handler writes the signal
 * number as one byte to one end, and a QSocketNotifier on the other end wakes onReadable, which
 * emits terminationRequested per byte. The write end sits in a file-scope global, so only the
 * first instance installs handlers. The destructor restores the defaults and clears the global.
 */
#include "app/os_signals.h"

#include "device/bus_provider.h"

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace th {

namespace {

int g_writeFd = -1;

void onSignal(int number)
{
    // write may change errno; restoring it leaves the interrupted code's errno as it was.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    if (g_writeFd >= 0) [[maybe_unused]]
        auto n = ::write(g_writeFd, &byte, 1);
    errno = saved;
}

void setHandler(int number, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(number, &action, nullptr);
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : TerminationSignals({SIGTERM, SIGHUP}, parent)
{
}

TerminationSignals::TerminationSignals(std::vector<int> signalNumbers, QObject* parent)
    : QObject(parent),
      handled_(std::move(signalNumbers))
{
    if (g_writeFd >= 0)
        return; // another instance owns the handlers
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0)
        return;
    g_writeFd = fds_[0];
    notifier_ = std::make_unique<QSocketNotifier>(fds_[1], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationSignals::onReadable);
    for (int number : handled_)
        setHandler(number, onSignal);
    // A bus wait in progress when the signal comes ends at once.
    setQuitNotifierFd(fds_[1]);
}

TerminationSignals::~TerminationSignals()
{
    if (!notifier_)
        return;
    for (int number : handled_)
        setHandler(number, SIG_DFL);
    setQuitNotifierFd(-1);
    g_writeFd = -1;
    notifier_.reset();
    ::close(fds_[0]);
    ::close(fds_[1]);
}

void TerminationSignals::onReadable()
{
    unsigned char byte = 0;
    // The read end is non-blocking, so the loop drains every queued byte and stops once read no
    // longer returns one byte.
    while (::read(fds_[1], &byte, 1) == 1)
        emit terminationRequested(byte);
}

} // namespace th
