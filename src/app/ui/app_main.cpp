/*
 * Carries the program from argv to its exit code. twinHarborMain answers help, version and
 * command-line errors on the console without needing a display, then creates QApplication and
 * calls runApplication. runApplication checks the bus choice and claims the single instance, then
 * builds on its own stack the services the main window uses. It runs the window's start-up checks
 * and wires quit, re-activation, OS termination, session end and device-arrival signals into the
 * window. Last, it runs the event loop and shuts the window down. Locals declared before the
 * window are destroyed after it, because locals are destroyed in reverse order.
 */
#include "app/ui/app_main.h"

#include "app/desktop_notifier.h"
#include "app/device_arrival.h"
#include "app/os_signals.h"
#include "app/settings_mail_store.h"
#include "app/single_instance.h"
#include "app/system_services.h"
#include "app/ui/main_window.h"
#include "app/ui/message_box_prompt.h"
#include "device/bus_selection.h"
#include "eventlog/event_log.h"
#include "settings/settings_store.h"

#include <QDesktopServices>
#include <QDir>
#include <QSessionManager>
#include <QTextStream>

#include <cstdio>

namespace th {

namespace {

const QString kApplicationTitle = QStringLiteral("Twin Harbor Utility");

void printTo(FILE* stream, const QString& text)
{
    // Text goes out in the locale's 8-bit encoding, and each write is flushed at once so stdout
    // and stderr lines appear in the order they were printed.
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

/// Saves each page of the window as a PNG in dir and says where they are.
void saveScreenshots(MainWindow& form, const QString& dir)
{
    QDir().mkpath(dir);
    // One file name per page; the loop also stops at 3, so a fourth page would get no file and
    // names[] is never indexed past its end.
    static const char* const names[] = {"1-status-list.png", "2-information.png",
                                        "3-event-log.png"};
    QTabWidget& pages = form.pageControl();
    // The current page is restored after the loop, so the screenshots do not leave the user on the
    // last page.
    const int current = pages.currentIndex();
    for (int i = 0; i < pages.count() && i < 3; ++i) {
        pages.setCurrentIndex(i);
        const QString path = QDir(dir).filePath(QString::fromLatin1(names[i]));
        // grab() renders the window with the page just made current; QPixmap::save picks the
        // format from the .png suffix.
        if (form.grab().save(path))
            printTo(stdout, QStringLiteral("screenshot: %1\n").arg(path));
        else
            printTo(stderr, QStringLiteral("could not save %1\n").arg(path));
    }
    pages.setCurrentIndex(current);
}

/// The bus the command line (or the environment) names; nothing, with the
/// error on stderr, when it names none that exists.
std::optional<BusChoice> busFromCommandLine(const CommandLine& commandLine)
{
    QString error;
    // parseBusOption fills error only when it returns nothing, and that text is what gets printed.
    auto bus = parseBusOption(effectiveBusOption(commandLine.bus), &error);
    if (!bus)
        printTo(stderr, QStringLiteral("twinharbor: %1\n").arg(error));
    return bus;
}

} // namespace

// Returns kExitUsage for a bad bus, kExitOk when a running copy was re-activated or the program
// ran normally, and kExitRefused when the instance cannot be kept single, start-up checks fail or
// the initial scan ends the program.
int runApplication(QApplication& app, const CommandLine& commandLine, const AppHooks& hooks)
{
    QApplication::setApplicationName(kApplicationTitle);
    QApplication::setApplicationDisplayName(kApplicationTitle);
    QApplication::setOrganizationName(QStringLiteral("ORBEX"));
    // Closing the window hides it; only Exit or the session ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    // The bus is parsed again because runApplication can be called without twinHarborMain, as
    // tests do through AppHooks, and it needs the value itself.
    const auto bus = busFromCommandLine(commandLine);
    if (!bus)
        return kExitUsage;

    // claim() fails both when another copy answers, which is then asked to come back, and when the
    // socket name cannot be used at all.
    SingleInstance instance;
    if (!instance.claim()) {
        if (instance.answeredByRunningCopy())
            return kExitOk; // the running copy was asked to come back
        // Nobody answered, yet the name is taken or cannot be used (another
        // user's copy, an unusable temp directory): say so rather than end
        // as if a copy had come back.
        printTo(stderr, QStringLiteral("twinharbor: cannot keep to one copy: %1\n")
                            .arg(instance.listenError()));
        return kExitRefused;
    }
    // A peer of another user does not block start-up; it is only reported, along with the socket
    // path, before the program carries on.
    if (!instance.untrustedPeer().isEmpty())
        printTo(stderr,
                QStringLiteral("twinharbor: another user (%1) answers on the instance socket "
                               "%2; not a copy of this program: starting anyway\n")
                    .arg(instance.untrustedPeer(), instanceSocketPath()));

    MessageBoxPrompt boxes;
    // A test prompt replaces the message boxes, but boxes is still built, because it is parented
    // to the window below either way.
    Prompt& prompt = hooks.prompt ? *hooks.prompt : boxes;
    QtFileDialogs fileDialogs;
    LogindPowerService power;
    MonitorServiceControl serviceControl;
    ScsiTransport transport(makeBusProviderFactory(*bus));
    // The transport is given a pump that runs QCoreApplication::processEvents, so pending Qt
    // events are handled whenever the transport calls it.
    transport.setMessagePump([]() { QCoreApplication::processEvents(); });

    // The working directory is read once; the event log and the window both get this value, so a
    // later change of directory does not move their files.
    const QString startDirectory = QDir::currentPath();
    EventLog eventLog(startDirectory, systemClock(), prompt);
    const std::unique_ptr<SettingsStore> settingsStore =
        SettingsStore::forProgram(effectiveSettingsFile(commandLine.settingsFile));

    SettingsMailAccountStore mailAccounts(*settingsStore);

    // Aggregate initialisation is positional: the references and pointers come first, the trailing
    // members start empty, and three of them are set by name below.
    MainWindowServices services{
        prompt,    fileDialogs,         systemClock(), transport, power, serviceControl,
        &eventLog, settingsStore.get(), &mailAccounts, {},        {},    {},
        {}};
    // Only the SG_IO bus gets the device-access check; the simulator and other buses start without
    // it.
    if (bus->kind == BusChoice::Kind::SgIo)
        services.hasDeviceAccess = hasDeviceAccess;
    services.urlOpener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    // The lambda holds references to bus and settingsStore, which are locals declared before the
    // window and so stay alive as long as it does; each refusal kind becomes one stderr line.
    services.explainRefusal = [&bus, &settingsStore](StartupRefusal refusal) {
        QString line;
        switch (refusal) {
        case StartupRefusal::NoDeviceAccess:
            line = describeDeviceAccessFailure(*bus);
            break;
        case StartupRefusal::BusNotInitialized:
            line = describeBusFailure(*bus);
            break;
        case StartupRefusal::SettingsMissing:
            line = settingsStore->loadProblem();
            break;
        }
        printTo(stderr, QStringLiteral("twinharbor: %1\n").arg(line));
    };

    MainWindow form(services, startDirectory);
    DBusDesktopNotifications desktopNotifications;
    form.setDesktopNotifications(&desktopNotifications);
    // Parenting to the window makes the message boxes and file dialogs appear over it.
    boxes.setParent(&form);
    fileDialogs.setParent(&form);

    // The window's own checks cover privilege, bus initialisation and settings; on refusal the
    // process exits without entering the event loop.
    if (!form.runStartupChecks())
        return kExitRefused;

    // Queued, so quit reaches the event loop after the terminating handler has returned, even when
    // the signal fires from code that runs before or inside exec().
    QObject::connect(&form, &MainWindow::terminateRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QObject::connect(&instance, &SingleInstance::activationRequested, &form,
                     &MainWindow::restoreFromTray);

    // An OS termination signal and the session manager's commit request take the same route;
    // endSessionByOS ignores a second request once ending has begun.
    TerminationSignals osSignals;
    QObject::connect(&osSignals, &TerminationSignals::terminationRequested, &form,
                     [&form](int) { form.endSessionByOS(); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &form,
                     [&form](QSessionManager&) { form.endSessionByOS(); });

    // Device arrivals: the kernel's for real hardware, the simulator's watch
    // stream for the simulator bus.
    std::unique_ptr<UdevArrivalWatcher> udevArrivals;
    std::unique_ptr<SimArrivalNotifier> simArrivals;
    // The simulator bus reports arrivals through its socket path, and every other bus through the
    // kernel's udev events; both feed the same discovery slot.
    if (bus->kind == BusChoice::Kind::Simulator) {
        simArrivals = std::make_unique<SimArrivalNotifier>(bus->socketPath);
        QObject::connect(simArrivals.get(), &SimArrivalNotifier::deviceArrived, &form.discovery(),
                         &EnclosureDiscovery::onDeviceArrived);
    } else {
        udevArrivals = std::make_unique<UdevArrivalWatcher>();
        QObject::connect(udevArrivals.get(), &UdevArrivalWatcher::deviceArrived, &form.discovery(),
                         &EnclosureDiscovery::onDeviceArrived);
    }

    // Screenshots are taken only when the variable is set and non-empty; the queued connection
    // saves them after the scan handler has returned, so the pages are in their final state.
    const QString screenshotDir = qEnvironmentVariable(kScreenshotEnvironmentVariable);
    if (!screenshotDir.isEmpty())
        QObject::connect(
            &form, &MainWindow::initialScanFinished, &form,
            [&form, screenshotDir]() {
                printTo(stdout, QStringLiteral("initial scan finished\n"));
                saveScreenshots(form, screenshotDir);
            },
            Qt::QueuedConnection);

    form.startShell();
    if (hooks.exec)
        hooks.exec();
    else
        QApplication::exec();
    form.shutDown();
    // appRunning is false when the initial scan found no enclosure, so that run still exits with
    // kExitRefused after the loop ends.
    return form.appRunning() ? kExitOk : kExitRefused;
}

// argv[0] is skipped; the remaining arguments are decoded with the locale's encoding.
int twinHarborMain(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine commandLine = parseCommandLine(arguments);
    switch (commandLine.action) {
    case CommandLine::Action::Help:
        printTo(stdout, usageText());
        return kExitOk;
    case CommandLine::Action::Version:
        printTo(stdout, QStringLiteral("Twin Harbor Utility version 1.00\n"));
        return kExitOk;
    case CommandLine::Action::Error:
        // A command-line error prints the message followed by the full usage text.
        printTo(stderr, QStringLiteral("twinharbor: %1\n%2").arg(commandLine.error, usageText()));
        return kExitUsage;
    case CommandLine::Action::Run:
        break;
    }
    // Everything the command line can get wrong is said before the GUI
    // starts: without a display QApplication would abort first.
    if (!busFromCommandLine(commandLine))
        return kExitUsage;
    // QApplication gets the untouched argc and argv, so Qt can still read its own options from
    // them.
    QApplication app(argc, argv);
    return runApplication(app, commandLine);
}

} // namespace th
