#pragma once

#include "device/scsi_transport.h"

#include <QString>

#include <optional>

namespace th {

/// Which bus the transport loads: the Linux SCSI generic driver, or the
/// enclosure simulator on a Unix socket.
struct BusChoice {
    enum class Kind { SgIo, Simulator };
    Kind kind = Kind::SgIo;
    QString socketPath; ///< Simulator only.
    QString sysfsRoot = QStringLiteral("/sys");
    QString devRoot = QStringLiteral("/dev");
};

/// The environment variable that selects the bus when no --bus is given.
inline constexpr char kBusEnvironmentVariable[] = "TWINHARBOR_BUS";

/// Parses "sg" (or an empty text: the default) and "sim:PATH". Returns
/// nothing, with a message in error, for anything else.
[[nodiscard]] std::optional<BusChoice> parseBusOption(const QString& option,
                                                      QString* error = nullptr);

/// The command line's value when given, else the environment's, else "".
[[nodiscard]] QString effectiveBusOption(const QString& commandLineValue);

/// A factory that makes the chosen provider each time the library loads.
[[nodiscard]] BusProviderFactory makeBusProviderFactory(const BusChoice& choice);

/// Why the chosen bus could not be loaded, in one line for the terminal:
/// what was tried (the bus) and what went wrong ("no /sys/class/scsi_host",
/// "socket not answering: Connection refused").
[[nodiscard]] QString describeBusFailure(const BusChoice& choice);

/// Why the program may not reach the devices of the chosen bus, in one line:
/// the first /dev/sgN that cannot be opened and the advice to run as root or
/// as a member of group disk.
[[nodiscard]] QString describeDeviceAccessFailure(const BusChoice& choice);

} // namespace th
