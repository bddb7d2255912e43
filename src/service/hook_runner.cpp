/*
 * Turns log lines into events for an external program and runs that program once per event. submit
 * queues an event; startNext starts runs while fewer than kMaxRunning are under way, each Run
 * holding its process, its time-limit timer and its event. When a process ends or fails to start,
 * finish reports the result and moves the Run to finished_, which is emptied on a later turn of
 * the event loop. It then fills the free slot and emits idle once nothing runs or waits.
 */
#include "service/hook_runner.h"

#include "common/text.h"
#include "device/status_pages.h"
#include "service/event_names.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

namespace th::service {

// done keeps finish from acting twice on one run and lets the destructor mute runs; killed tells a
// kill at the limit apart from other signal deaths.
struct HookRunner::Run {
    HookEvent event;
    QProcess process;
    QTimer limit;
    bool killed = false;
    bool done = false;
};

QString hookEnclosureText(const DeviceEntry& entry)
{
    // Each field of the array page reaches up to the offset of the next field, and the blanks
    // padding it are trimmed away.
    const auto* page = entry.cache.arrayPage.data();
    using namespace layout::array;
    return QStringLiteral("%1 %2 %3")
        .arg(deviceText(page + kVendor, kModel - kVendor).trimmed(),
             deviceText(page + kModel, kRevision - kModel).trimmed(),
             deviceText(page + kRevision, kCapacity - kRevision).trimmed());
}

HookEvent hookEventFor(const QString& text, int bus, int target, const DeviceEntry* entry)
{
    const EventKind kind = classifyEventText(text);
    return HookEvent{QString::fromLatin1(kind.name),
                     QString::fromLatin1(severityName(kind.priority)),
                     text,
                     bus,
                     target,
                     entry ? hookEnclosureText(*entry) : QString()};
}

QProcessEnvironment hookEnvironment(const HookEvent& event, const QProcessEnvironment& base)
{
    QProcessEnvironment env = base;
    env.insert(QStringLiteral("TWINHARBOR_EVENT"), event.event);
    env.insert(QStringLiteral("TWINHARBOR_SEVERITY"), event.severity);
    env.insert(QStringLiteral("TWINHARBOR_TEXT"), event.text);
    env.insert(QStringLiteral("TWINHARBOR_BUS"), QString::number(event.bus));
    env.insert(QStringLiteral("TWINHARBOR_TARGET"), QString::number(event.target));
    env.insert(QStringLiteral("TWINHARBOR_ENCLOSURE"), event.enclosure);
    // The service's own notification and watchdog socket is not the
    // program's to use.
    env.remove(QStringLiteral("NOTIFY_SOCKET"));
    env.remove(QStringLiteral("WATCHDOG_USEC"));
    env.remove(QStringLiteral("WATCHDOG_PID"));
    return env;
}

HookRunner::HookRunner(LogFunction log, QObject* parent)
    : QObject(parent),
      log_(std::move(log))
{
}

HookRunner::~HookRunner()
{
    for (auto& run : running_) {
        run->done = true;
        // Signals are cut first so that a process ending here cannot call finish on a runner that
        // is being destroyed; each kill waits up to one second.
        run->process.disconnect();
        run->process.kill();
        run->process.waitForFinished(1000);
    }
}

void HookRunner::submit(const HookEvent& event)
{
    // With no program the event is thrown away, not queued.
    if (program_.isEmpty())
        return;
    // A drop counts as a failure. The log line comes at the 1st, 1000th, 2000th drop and so on,
    // not once per event.
    if (queue_.size() >= kMaxQueued) {
        ++dropped_;
        ++failures_;
        // Said once per run of drops, with the count so far.
        if (dropped_ == 1 || dropped_ % 1000 == 0)
            log_(Priority::Error, QStringLiteral("event program %1: %2 events waiting, %3 dropped")
                                      .arg(program_)
                                      .arg(queue_.size())
                                      .arg(dropped_));
        return;
    }
    queue_.push_back(event);
    startNext();
}

void HookRunner::startNext()
{
    // Also stops when the program was cleared meanwhile; waiting events then stay queued.
    while (!queue_.empty() && running_.size() < static_cast<std::size_t>(kMaxRunning)
           && !program_.isEmpty()) {
        auto run = std::make_unique<Run>();
        run->event = std::move(queue_.front());
        queue_.pop_front();
        Run* r = run.get();
        // The Run lives on the heap at a fixed address, so the lambdas below may hold r until
        // finish moves it.
        running_.push_back(std::move(run));

        r->process.setProgram(program_);
        r->process.setProcessEnvironment(
            hookEnvironment(r->event, QProcessEnvironment::systemEnvironment()));
        r->process.setStandardInputFile(QProcess::nullDevice());
        r->process.setProcessChannelMode(QProcess::ForwardedChannels);
        r->limit.setSingleShot(true);
        r->limit.setInterval(limitMs_);
        // killed is set before the kill so that finish reports the time limit and not merely a
        // death by signal.
        connect(&r->limit, &QTimer::timeout, this, [r]() {
            r->killed = true;
            r->process.kill();
        });
        connect(&r->process, &QProcess::finished, this, [this, r]() { finish(r); });
        // Only FailedToStart is handled here: a crash or kill is followed by finished, which
        // already calls finish.
        connect(&r->process, &QProcess::errorOccurred, this, [this, r](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart)
                finish(r);
        });
        r->process.start();
        // The limit runs only for a process that actually started.
        if (r->process.state() != QProcess::NotRunning)
            r->limit.start();
    }
}

void HookRunner::finish(Run* run)
{
    if (run->done)
        return;
    run->done = true;
    run->limit.stop();
    const QString& event = run->event.event;
    // The kill check comes first because a killed process also has CrashExit. With the default
    // limit, 30000 ms shows as "30 s".
    if (run->killed)
        fail(QStringLiteral("event program %1 killed after %2 s (event %3)")
                 .arg(program_)
                 .arg(limitMs_ / 1000.0)
                 .arg(event));
    else if (run->process.error() == QProcess::FailedToStart)
        fail(QStringLiteral("event program %1 could not be started: %2 (event %3)")
                 .arg(program_, run->process.errorString(), event));
    else if (run->process.exitStatus() == QProcess::CrashExit)
        fail(QStringLiteral("event program %1 ended by a signal (event %2)").arg(program_, event));
    else if (run->process.exitCode() != 0)
        fail(QStringLiteral("event program %1 failed with exit status %2 (event %3)")
                 .arg(program_)
                 .arg(run->process.exitCode())
                 .arg(event));

    // The QProcess emits from inside its own code: free it later.
    for (auto it = running_.begin(); it != running_.end(); ++it) {
        // The QProcess may still be inside its signal, so the Run is parked in finished_ instead
        // of being freed here.
        if (it->get() == run) {
            finished_.push_back(std::move(*it));
            running_.erase(it);
            break;
        }
    }
    // One zero-delay timer per batch: it is set when the first Run arrives and frees every Run
    // parked before it fires.
    if (finished_.size() == 1)
        QTimer::singleShot(0, this, [this]() { finished_.clear(); });
    // Fills the freed slot before idle is checked, so idle comes only when the queue is empty too.
    startNext();
    if (running_.empty() && queue_.empty())
        emit idle();
}

void HookRunner::fail(const QString& message)
{
    ++failures_;
    log_(Priority::Error, message);
}

bool HookRunner::waitForIdle(int msecs)
{
    QDeadlineTimer deadline(msecs);
    while ((!running_.empty() || !queue_.empty()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return running_.empty() && queue_.empty();
}

} // namespace th::service
