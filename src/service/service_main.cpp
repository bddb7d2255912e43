/*
 * Entry point of the service binary. It parses the command line before any Qt application exists,
 * so usage errors, --help and --version print and return at once. Otherwise it builds the
 * MonitorService, maps SIGHUP to a settings reload and SIGTERM or SIGINT to stop(), and quits the
 * event loop when the service reports finished(). start() is queued to run once the loop is going.
 */
#include "service/service_main.h"

#include "app/command_line.h"
#include "app/os_signals.h"
#include "service/monitor_service.h"
#include "service/service_options.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace th::service {

namespace {

void printTo(FILE* stream, const QString& text)
{
    // Text uses the locale's 8-bit encoding and is flushed at once, so it appears before the
    // process returns.
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

int serviceMain(int argc, char** argv)
{
    QStringList arguments;
    // argv[0] is skipped.
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    auto options = parseServiceOptions(arguments);
    if (!options) {
        printTo(stderr, QStringLiteral("twinharbord: %1 (see --help)\n").arg(options.error()));
        return kExitUsage;
    }
    if (options->action == ServiceOptions::Action::Help) {
        printTo(stdout, serviceUsageText());
        return kExitOk;
    }
    if (options->action == ServiceOptions::Action::Version) {
        printTo(stdout, QStringLiteral("twinharbord (Twin Harbor Utility) version 1.00\n"));
        return kExitOk;
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("twinharbord"));
    QCoreApplication::setOrganizationName(QStringLiteral("ORBEX"));

    MonitorService service(std::move(*options));
    TerminationSignals osSignals({SIGTERM, SIGINT, SIGHUP});
    QObject::connect(&osSignals, &TerminationSignals::terminationRequested, &service,
                     [&service](int number) {
                         if (number == SIGHUP)
                             service.reloadSettings();
                         else
                             service.stop();
                     });
    // Queued, so quit() runs after stop() has fully returned.
    QObject::connect(&service, &MonitorService::finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // A zero-delay timer runs start() from inside exec(), once the signal handlers are connected.
    QTimer::singleShot(0, &service, &MonitorService::start);
    QCoreApplication::exec();
    // The exit code is kExitOk whatever exec() returned.
    return kExitOk;
}

} // namespace th::service
