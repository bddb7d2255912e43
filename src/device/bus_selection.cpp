/*
 * Turns the bus option into a BusChoice and a factory for the matching BusProvider. It also
 * explains, for the user, why a bus failed to load or why devices could not be opened. The option
 * comes from the command line, or else from the environment variable. parseBusOption accepts "sg",
 * empty or "sim:SOCKET". makeBusProviderFactory defers building the provider until the factory is
 * called. The describe functions probe the socket or sysfs again to pick the most specific
 * message.
 */
#include "device/bus_selection.h"

#include "device/sgio_provider.h"
#include "device/sim_bus_provider.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace th {

namespace {

constexpr char kAccessAdvice[] = "run as root or as a member of group disk";

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

/// Empty when something accepts a connection on the socket, else the error.
QString connectError(const QString& socketPath)
{
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    // sun_path must also hold the terminating NUL, so a path of exactly its size is rejected as
    // too long.
    if (static_cast<std::size_t>(path.size()) >= sizeof address.sun_path)
        return QStringLiteral("socket path too long");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errnoText(errno);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // errno is saved before close, which may overwrite it.
    const int error = errno;
    ::close(fd);
    return rc == 0 ? QString() : errnoText(error);
}

} // namespace

std::optional<BusChoice> parseBusOption(const QString& option, QString* error)
{
    BusChoice choice;
    // Empty text and "sg" both give the default BusChoice, with its default roots.
    if (option.isEmpty() || option == QLatin1String("sg"))
        return choice;
    // A bare "sim:" with no socket path is not accepted and falls through to the error. The error
    // pointer may be null.
    if (option.startsWith(QLatin1String("sim:")) && option.size() > 4) {
        choice.kind = BusChoice::Kind::Simulator;
        choice.socketPath = option.mid(4);
        return choice;
    }
    if (error)
        *error = QStringLiteral("unknown bus \"%1\": use \"sg\" or \"sim:SOCKET\"").arg(option);
    return std::nullopt;
}

QString effectiveBusOption(const QString& commandLineValue)
{
    // A value given on the command line overrides the environment variable.
    if (!commandLineValue.isEmpty())
        return commandLineValue;
    return qEnvironmentVariable(kBusEnvironmentVariable);
}

BusProviderFactory makeBusProviderFactory(const BusChoice& choice)
{
    if (choice.kind == BusChoice::Kind::Simulator) {
        // The paths are copied into the lambda, so the factory does not depend on the BusChoice
        // outliving it.
        const std::string path = choice.socketPath.toStdString();
        return [path]() { return makeSimBusProvider(path); };
    }
    const std::string sysfs = choice.sysfsRoot.toStdString();
    const std::string dev = choice.devRoot.toStdString();
    return [sysfs, dev]() -> std::unique_ptr<BusProvider> {
        return SgIoProvider::fromSysfs(sysfs, dev);
    };
}

QString describeBusFailure(const BusChoice& choice)
{
    if (choice.kind == BusChoice::Kind::Simulator) {
        const QString bus = QStringLiteral("simulator bus at %1").arg(choice.socketPath);
        // Tries a fresh connection to tell a socket that cannot be reached from a simulator that
        // answered badly.
        const QString error = connectError(choice.socketPath);
        if (!error.isEmpty())
            return QStringLiteral("%1: socket not answering: %2").arg(bus, error);
        return QStringLiteral("%1: no valid answer to the adapter list request").arg(bus);
    }
    const QString hostDir = QDir(choice.sysfsRoot).filePath(QStringLiteral("class/scsi_host"));
    // Picks the most specific reason in turn: no SCSI subsystem in sysfs, no host adapter, or else
    // a generic load failure.
    const auto topology = ScsiTopology::scan(choice.sysfsRoot.toStdString());
    if (!topology)
        return QStringLiteral("SCSI generic bus: no %1 (no SCSI subsystem)").arg(hostDir);
    if (topology->hosts().empty())
        return QStringLiteral("SCSI generic bus: no SCSI host adapter in %1").arg(hostDir);
    return QStringLiteral("SCSI generic bus: the bus could not be loaded from %1").arg(hostDir);
}

QString describeDeviceAccessFailure(const BusChoice& choice)
{
    const QString advice = QString::fromLatin1(kAccessAdvice);
    if (choice.kind == BusChoice::Kind::SgIo) {
        if (const auto topology = ScsiTopology::scan(choice.sysfsRoot.toStdString())) {
            // Tries to open each generic node. O_NONBLOCK keeps the open from waiting on the
            // device. A node that opens is closed at once, and only a permission error is
            // reported; the first denied node is named.
            for (const std::string& node : topology->genericNodes()) {
                const QString path = QDir(choice.devRoot).filePath(QString::fromStdString(node));
                const int fd =
                    ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                    continue;
                }
                if (errno == EACCES || errno == EPERM)
                    return QStringLiteral("SCSI generic bus: %1 on %2: %3")
                        .arg(errnoText(errno).toLower(), path, advice);
            }
        }
    }
    // Reached for the simulator, for a missing topology, or when no node was denied.
    return QStringLiteral("SCSI generic bus: neither root nor a member of group disk: %1")
        .arg(advice);
}

} // namespace th
