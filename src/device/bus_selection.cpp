#include "device/bus_selection.h"

#include "device/sgio_provider.h"
#include "device/sim_bus_provider.h"

namespace th {

std::optional<BusChoice> parseBusOption(const QString& option, QString* error)
{
    BusChoice choice;
    if (option.isEmpty() || option == QLatin1String("sg"))
        return choice;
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
    if (!commandLineValue.isEmpty())
        return commandLineValue;
    return qEnvironmentVariable(kBusEnvironmentVariable);
}

BusProviderFactory makeBusProviderFactory(const BusChoice& choice)
{
    if (choice.kind == BusChoice::Kind::Simulator) {
        const std::string path = choice.socketPath.toStdString();
        return [path]() { return makeSimBusProvider(path); };
    }
    const std::string sysfs = choice.sysfsRoot.toStdString();
    const std::string dev = choice.devRoot.toStdString();
    return [sysfs, dev]() -> std::unique_ptr<BusProvider> {
        return SgIoProvider::fromSysfs(sysfs, dev);
    };
}

} // namespace th
