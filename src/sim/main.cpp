// twinharbor-sim: serves a simulated SCSI bus of Duplex Guard enclosures on a
// Unix socket, and injects faults into a running simulator (ctl).

#include "device/sim_bus_provider.h"
#include "sim/scenario.h"
#include "sim/sim_server.h"
#include "sim/simulated_bus.h"

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Help text printed to stdout for --help, and to stderr when ctl is given no command.
const char kUsage[] =
    "Usage:\n"
    "  twinharbor-sim [--socket PATH] [--scenario FILE] [--state FILE]\n"
    "      Serves the simulated bus (the built-in demo without --scenario).\n"
    "      --state FILE keeps configuration areas and firmware revisions\n"
    "      across runs.\n"
    "  twinharbor-sim ctl [--socket PATH] COMMAND [ARG...]\n"
    "      Sends a fault command to the running simulator, e.g.\n"
    "        twinharbor-sim ctl status\n"
    "        twinharbor-sim ctl pull 0:1 2\n"
    "        twinharbor-sim ctl badsector 0:1 1 123456\n"
    "      Commands: status, pull/insert/fail H:T D, badsector H:T D LBA [KIND],\n"
    "      clearbad H:T D, fan H:T F ok|fail|disable|absent, fanspeed H:T F CODE,\n"
    "      temp H:T D C, overheat H:T D on|off, sensor H:T D on|off, mode H:T M,\n"
    "      arrangement H:T move|exchange|newtarget|candidate,\n"
    "      start H:T rebuild|compare|scan1|scan2 [FROM], stop H:T, rate H:T N,\n"
    "      silence H:T all|block|none, delay MS, text H:T FIELD TEXT,\n"
    "      mask H:T on|off, leave H:T, arrive H:T, restart H:T, advance MS.\n"
    "      See docs/simulator-bus.md.\n"
    "The default socket is $XDG_RUNTIME_DIR/twinharbor-sim.sock, else\n"
    "/tmp/twinharbor-sim-<uid>.sock.\n";

// Points at the server only while run() executes, so a signal that arrives before listening or
// after shutdown finds null and does nothing.
th::sim::SimServer* g_server = nullptr;

// Installed for SIGINT and SIGTERM; it asks the server to stop, which makes server.run() return in
// main.
void onSignal(int)
{
    if (g_server)
        g_server->stop();
}

// Prints the message prefixed with the program name and returns the exit code. The codes used are
// 2 for bad command lines, 3 for connection or reply problems, and the default 1 when the
// simulator refuses a command.
int fail(const QString& text, int code = 1)
{
    std::fprintf(stderr, "twinharbor-sim: %s\n", text.toLocal8Bit().constData());
    return code;
}

// argv[1] is "ctl", so reading starts at index 2. --socket is recognised only right after "ctl";
// every later word is sent unchanged.
int runCtl(int argc, char** argv)
{
    std::string socketPath = th::simbus::defaultSocketPath();
    int i = 2;
    if (i < argc && std::strcmp(argv[i], "--socket") == 0) {
        if (i + 1 >= argc)
            return fail(QStringLiteral("--socket needs a path"), 2);
        socketPath = argv[i + 1];
        i += 2;
    }
    if (i >= argc) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Builds one JSON line, e.g. "ctl pull 0:1 2" becomes {"op":"ctl","args":["pull","0:1","2"]}
    // plus a newline. appendJsonString adds each word as a quoted string.
    std::string request = R"({"op":"ctl","args":[)";
    for (int k = i; k < argc; ++k) {
        if (k > i)
            request += ',';
        th::simbus::appendJsonString(request, argv[k]);
    }
    request += "]}\n";

    sockaddr_un addr{};
    // sun_path must also hold the terminating zero. addr is zero-filled and memcpy copies only the
    // path's bytes, so a path shorter than sun_path stays terminated; a path that would fill it
    // exactly is refused.
    if (socketPath.size() >= sizeof(addr.sun_path))
        return fail(QStringLiteral("socket path too long"), 2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath.data(), socketPath.size());
    // If socket() failed, the check on fd short-circuits and connect is never called.
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
        return fail(
            QStringLiteral("no simulator answers on %1").arg(QString::fromStdString(socketPath)),
            3);
    std::string_view rest = request;
    // send may write only part of the buffer, so the loop resends the rest. MSG_NOSIGNAL makes a
    // closed peer give an error instead of raising SIGPIPE.
    while (!rest.empty()) {
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return fail(QStringLiteral("the simulator closed the connection"), 3);
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    std::string reply;
    char buf[4096];
    // The reply is one line, so reading stops once any newline has arrived. Everything from the
    // first newline onward is cut off below.
    while (reply.find('\n') == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0)
            return fail(QStringLiteral("the simulator closed the connection"), 3);
        reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    reply.resize(reply.find('\n'));
    th::simbus::JsonLine line;
    long long status = 0;
    // The reply must parse and hold an integer "status" from 0 to 255. Only status 1 counts as
    // success; any other value exits with 1 and prints the "error" text, or "refused" if there is
    // none.
    if (!line.parse(reply, nullptr) || !line.integer("status", 0, 255, status))
        return fail(QStringLiteral("unreadable answer from the simulator"), 3);
    std::string_view text;
    if (status != 1) {
        const bool has = line.string("error", text);
        return fail(has ? QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
                        : QStringLiteral("refused"));
    }
    // A successful command may carry output in "text", for example from status; it goes to stdout.
    if (line.string("text", text))
        std::printf("%.*s\n", static_cast<int>(text.size()), text.data());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // "ctl" must be the first argument to select the client mode; anywhere else it is an unknown
    // argument.
    if (argc >= 2 && std::strcmp(argv[1], "ctl") == 0)
        return runCtl(argc, argv);

    std::string socketPath = th::simbus::defaultSocketPath();
    QString scenarioPath;
    QString statePath;
    // Each value option takes the next word, and repeating an option keeps the last value. --help
    // exits at once even after other options.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if ((arg == "--socket" || arg == "--scenario" || arg == "--state") && !hasValue)
            return fail(QStringLiteral("%1 needs a value").arg(QString::fromStdString(arg)), 2);
        if (arg == "--socket")
            socketPath = argv[++i];
        else if (arg == "--scenario")
            scenarioPath = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--state")
            statePath = QString::fromLocal8Bit(argv[++i]);
        else
            return fail(QStringLiteral("unknown argument \"%1\"; see --help")
                            .arg(QString::fromLocal8Bit(argv[i])),
                        2);
    }

    std::unique_ptr<th::sim::SimulatedBus> bus;
    // Without --scenario the bus is default-constructed. With it, fromJson returns null on failure
    // and fills error, which is printed after the file path.
    if (scenarioPath.isEmpty()) {
        bus = std::make_unique<th::sim::SimulatedBus>();
    } else {
        QFile file(scenarioPath);
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read %1: %2").arg(scenarioPath, file.errorString()));
        QString error;
        bus = th::sim::SimulatedBus::fromJson(file.readAll(), &error);
        if (!bus)
            return fail(QStringLiteral("%1: %2").arg(scenarioPath, error));
    }
    // A missing state file is not an error, so the first run with --state starts from the scenario
    // alone.
    if (!statePath.isEmpty() && QFileInfo::exists(statePath)) {
        QString error;
        // A state file that cannot be read is left as it is: the simulator
        // refuses to start rather than overwrite it.
        if (!bus->loadState(statePath, &error))
            return fail(error);
    }

    // Errors from the scenario's timed script are printed with the same prefix as fail(), but this
    // handler does not end the process.
    bus->setScriptErrorHandler([](const QString& message) {
        std::fprintf(stderr, "twinharbor-sim: %s\n", message.toLocal8Bit().constData());
    });

    th::sim::SimServer::Options options;
    options.statePath = statePath;
    th::sim::SimServer server(*bus, socketPath, options);
    std::string error;
    // listen must succeed before signal handlers are installed, so a failure exits with no handler
    // pointing at the server.
    if (!server.listen(&error))
        return fail(QString::fromStdString(error));
    g_server = &server;
    // sa_flags stays zero, so SA_RESTART is not set, and no other signals are blocked while the
    // handler runs.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // With SIGPIPE ignored, writing to a client that has disconnected fails with an error instead
    // of ending the simulator.
    std::signal(SIGPIPE, SIG_IGN);
    // stdout is fully buffered when piped, so the flush lets a process reading it see this line
    // before run() blocks.
    std::printf("twinharbor-sim: %zu adapters on %s\n", bus->adapterNames().size(),
                socketPath.c_str());
    std::fflush(stdout);
    // Blocks until onSignal calls stop; g_server is then cleared before the server is destroyed.
    server.run();
    g_server = nullptr;
    return 0;
}
