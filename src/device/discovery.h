#pragma once

#include "device/device_table.h"
#include "device/enclosure_commands.h"

#include <QString>

#include <string>
#include <vector>

namespace th {

/// Model and controller codes of the identification table.
namespace model {
inline constexpr int kDuplexGuard = 4610; ///< "Q453": the only model registered
inline constexpr int kQ452 = 4417;
inline constexpr int kQ917B = 4416;
inline constexpr int kQ917C = 4415;
inline constexpr int kQ917 = 4414;
inline constexpr int kQ913 = 4410;
} // namespace model

/// What identifyEnclosure found; texts as received (blanks kept, at most 8,
/// 16 and 4 bytes, cut at a NUL).
struct Identity {
    int controllerType = 0;
    int modelCode = 0;
    std::string vendor;
    std::string product;
    std::string revision;
};

/// Identifies the device: page 0x83 first, the standard INQUIRY only when
/// that command fails. True only for a known product code with an accepted
/// tag; controllerType and modelCode may be set even when false.
bool identifyEnclosure(EnclosureCommands& commands, DeviceAddress address, Identity& identity);

/// The status list text of column 1: "T - vendor product revision", each
/// part without trailing blanks.
[[nodiscard]] QString targetColumnText(int targetId, const Identity& identity);

/// The two discovery columns of one status list row.
struct StatusListNames {
    QString hostBus;  ///< column 0: "H - name" on an adapter's first row, else "H"
    QString targetId; ///< column 1
};

/// Rebuilds the table from the adapters the transport reports; probes
/// targets 0 to 15 with LUN 0 and registers only model code 4610, at most
/// 32. The status fields of the entries are kept. Returns one row of names
/// per registered enclosure, in table order.
std::vector<StatusListNames> scanEnclosures(ScsiTransport& transport, EnclosureCommands& commands,
                                            DeviceTable& table);

} // namespace th
