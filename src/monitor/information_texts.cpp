/*
 * Turns one enclosure's cached status pages into the words, colours and numbers the information
 * page shows, with no widgets involved. Each function reads fixed offsets of the pages held in the
 * StatusCache, or of a raw environment page, and returns a value type: ColouredText for the
 * logical drive and disk panels, a FanView list, an optional TemperatureView or an optional
 * ProgressView. The functions share no state, call each other only through the local disk-page
 * helper and fansMonitored, and need no particular order of calls.
 */
#include "monitor/information_texts.h"

#include "common/big_endian.h"
#include "device/status_pages.h"

namespace th {

namespace {
namespace dk = layout::disk;
namespace ar = layout::array;
namespace pg = layout::progress;
namespace en = layout::environment;
namespace ex = layout::extended;

// Any disk number other than 1 selects HDD2's page, so 0 or 3 also yield HDD2.
const std::uint8_t* diskPage(const DeviceEntry::StatusCache& cache, int disk)
{
    return disk == 1 ? cache.hdd1Page.data() : cache.hdd2Page.data();
}
} // namespace

ColouredText logicalDriveStatus(const DeviceEntry::StatusCache& cache)
{
    // "No disk" only when neither disk page reports present; with one present disk the text comes
    // from the array state.
    if (cache.hdd1Page[dk::kState] != dk::kPresent && cache.hdd2Page[dk::kState] != dk::kPresent)
        return {QStringLiteral("No disk"), TextColour::Red};
    return logicalDriveStateText(cache.arrayPage[ar::kState]);
}

ColouredText diskPanelStatus(const DeviceEntry::StatusCache& cache, int disk)
{
    const std::uint8_t* page = diskPage(cache, disk);
    const std::uint8_t state = cache.arrayPage[ar::kState];
    // A present disk of a failed JBOD or stripe is shown Offline instead of by its own status; in
    // every other array state, or for an absent disk, the disk's own status text is used.
    if ((state == ar::kStateJbodFailed || state == ar::kStateStripeFailed)
        && page[dk::kState] == dk::kPresent)
        return {QStringLiteral("Offline"), TextColour::Red};
    return diskStatusText(page);
}

bool fansMonitored(const std::uint8_t* env)
{
    return env[en::kMonitored] == 1;
}

std::vector<FanView> fanViews(const std::uint8_t* env)
{
    std::vector<FanView> views;
    // Both the monitoring flag and the validity flag must be exactly 1; any other value gives an
    // empty list.
    if (!fansMonitored(env) || env[en::kFansValid] != 1)
        return views;
    struct Fan {
        int number;
        std::uint8_t state;
        std::optional<int> rpm;
    };
    // Fans 1 and 2 share one speed conversion and fan 3 has its own; when a conversion gives no
    // value, the hint has no rpm part.
    const Fan fans[] = {
        {1, env[en::kFan1], fan12Rpm(env[en::kFan1Speed])},
        {2, env[en::kFan2], fan12Rpm(env[en::kFan2Speed])},
        {3, env[en::kFan3], fan3Rpm(env[en::kFan3Speed])},
    };
    for (const Fan& fan : fans) {
        const QString name = QStringLiteral("Fan%1").arg(fan.number);
        QString hint;
        switch (fan.state) {
        case en::kFanFailed:
            hint = name + QStringLiteral(" fail");
            break;
        case en::kFanOk:
            hint = name + QStringLiteral(" OK");
            break;
        case en::kFanDisabled:
            hint = name + QStringLiteral(" disable");
            break;
        // A fan in an unknown state produces no view at all, so the list can hold fewer than three
        // fans.
        default:
            continue;
        }
        if (fan.rpm)
            hint += QStringLiteral(" (%1 rpm)").arg(*fan.rpm);
        views.push_back({fan.number, fan.state, hint});
    }
    return views;
}

std::optional<TemperatureView> temperatureView(const DeviceEntry::StatusCache& cache, int disk)
{
    const std::uint8_t* env = cache.environmentPage.data();
    const std::size_t stateOffset = disk == 1 ? en::kTempState1 : en::kTempState2;
    const std::size_t tempOffset = disk == 1 ? en::kTemp1 : en::kTemp2;
    // No view when the sensor slot reports no sensor or the disk is not present.
    if (env[stateOffset] == en::kNoSensor || diskPage(cache, disk)[dk::kState] != dk::kPresent)
        return std::nullopt;
    TemperatureView view;
    view.celsius = env[tempOffset];
    // A reading above the limit is reported as a sensor error with no Fahrenheit text and no state
    // check.
    if (view.celsius > en::kSensorErrorAbove) {
        view.kind = TemperatureView::Kind::SensorError;
        view.hint = QStringLiteral("Temperature sensor error");
        return view;
    }
    // Fahrenheit is C * 1.8 + 32: 41 gives "41 C/105.8 F".
    view.hint = QString::asprintf("%d C/%4.1f F", view.celsius, view.celsius * 1.8 + 32.0);
    if (env[stateOffset] == en::kOverHeat) {
        view.kind = TemperatureView::Kind::OverHeat;
        view.hint += QStringLiteral(" - Over heat");
    } else if (env[stateOffset] == en::kTempNormal) {
        view.kind = TemperatureView::Kind::Normal;
    } else {
        view.kind = TemperatureView::Kind::Other;
    }
    // A reading of 0 keeps its kind (for example Normal) but shows no hint.
    if (view.celsius < 1)
        view.hint.clear();
    return view;
}

std::optional<ProgressView> progressView(const DeviceEntry& entry)
{
    const auto& cache = entry.cache;
    const std::uint8_t* progress = cache.progressPage.data();
    ProgressView view;
    view.operation = progress[pg::kOperation];
    // Returns no value as soon as the progress page reports no running operation, before any total
    // is read.
    if (!pg::isRunning(view.operation))
        return std::nullopt;

    const std::uint8_t* totalPage = cache.arrayPage.data();
    // The total defaults to the logical drive's page; only a scan outside mirror mode takes the
    // scanned disk's page, HDD1's flag checked first, and with neither flag set it stays on the
    // array page.
    if (cache.arrayPage[ar::kRaidMode] != ar::kModeMirror && view.operation == pg::kScan) {
        if (progress[pg::kScanHdd1] == 1)
            totalPage = cache.hdd1Page.data();
        else if (progress[pg::kScanHdd2] == 1)
            totalPage = cache.hdd2Page.data();
    }
    view.diskTotal = totalPage != cache.arrayPage.data();
    // The capacity offset of the disk layout is read from whichever page was chosen, the array
    // page included.
    view.total = readBe32(totalPage + dk::kCapacity);

    if (view.operation == pg::kRebuild) {
        view.progressLabel = QStringLiteral("Rebuilding progress");
        view.rateLabel = QStringLiteral("Rebuilding rate");
        view.position = readBe32(progress + pg::kCurrent);
    } else if (view.operation == pg::kScan) {
        view.progressLabel = QStringLiteral("Scan progress");
        view.rateLabel = QStringLiteral("Scan rate");
        // The polled sample is the fallback; with the extended page both total and position are
        // replaced by its sector counts, overriding the disk or array total chosen above.
        view.position = entry.samplePosLast;
        if (entry.hasExtendedPage == 1) {
            view.total = readBe32(cache.extendedPage.data() + ex::kTotal);
            view.sectorTotal = true;
            view.position = readBe32(cache.extendedPage.data() + ex::kCurrent);
        }
    } else {
        view.progressLabel = QStringLiteral("Compare progress");
        view.rateLabel = QStringLiteral("Compare rate");
        view.position = entry.samplePosLast;
    }
    return view;
}

} // namespace th
