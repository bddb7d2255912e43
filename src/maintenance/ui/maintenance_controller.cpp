#include "maintenance/ui/maintenance_controller.h"

#include "common/big_endian.h"
#include "common/event_sinks.h"
#include "common/file_dialogs.h"
#include "common/power_service.h"
#include "common/prompt.h"
#include "device/device_table.h"
#include "device/enclosure_commands.h"
#include "device/status_pages.h"
#include "maintenance/config_record.h"
#include "maintenance/maintenance_rules.h"
#include "maintenance/ui/array_dialogs.h"
#include "maintenance/ui/options_dialog.h"
#include "maintenance/ui/radio_group.h"

#include <QCheckBox>
#include <QLabel>

namespace th {

namespace {
const QString kProgramName = QStringLiteral("Twin Harbor");
const QString kUpdateFirmware = QStringLiteral("Update Firmware");
const QString kCompareHdds = QStringLiteral("Compare HDDs");
const QString kScanHdd = QStringLiteral("Scan HDD");
const QString kScanDisk = QStringLiteral("Scan Disk");
const QString kExtendMirrorSize = QStringLiteral("Extend Mirror Size");
const QString kChangeMode = QStringLiteral("Change Mode");
constexpr std::uint8_t kPrimaryHdd1 = 0;
constexpr std::size_t kMarkerIndex = 3;

/// Hourglass for the lifetime of the guard.
class BusyCursor {
public:
    explicit BusyCursor(MaintenanceHost& host)
        : host_(host)
    {
        host_.setBusyCursor(true);
    }
    ~BusyCursor() { release(); }
    void release()
    {
        if (active_)
            host_.setBusyCursor(false);
        active_ = false;
    }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    MaintenanceHost& host_;
    bool active_ = true;
};
} // namespace

struct MaintenanceController::Selection {
    DeviceEntry* entry = nullptr;
    DeviceAddress address;
    int bus = -1;
    int target = -1;
};

MaintenanceController::MaintenanceController(Services services, QWidget* dialogParent)
    : s_(services),
      optionsDialog_(new OptionsDialog(services.prompt, dialogParent)),
      changeModeDialog_(new ChangeModeDialog(services.prompt, dialogParent)),
      changeSizeDialog_(new ChangeSizeDialog(services.prompt, dialogParent)),
      selectDiskDialog_(new SelectDiskDialog(dialogParent))
{
}

MaintenanceController::~MaintenanceController()
{
    // With a parent the dialogs may already be gone; QPointer knows.
    delete optionsDialog_.data();
    delete changeModeDialog_.data();
    delete changeSizeDialog_.data();
    delete selectDiskDialog_.data();
}

OptionsDialog& MaintenanceController::optionsDialog() const
{
    return *optionsDialog_;
}

ChangeModeDialog& MaintenanceController::changeModeDialog() const
{
    return *changeModeDialog_;
}

ChangeSizeDialog& MaintenanceController::changeSizeDialog() const
{
    return *changeSizeDialog_;
}

SelectDiskDialog& MaintenanceController::selectDiskDialog() const
{
    return *selectDiskDialog_;
}

void MaintenanceController::setDialogRunner(DialogRunner runner)
{
    runner_ = std::move(runner);
}

int MaintenanceController::runDialog(QDialog& dialog)
{
    return runner_ ? runner_(dialog) : dialog.exec();
}

bool MaintenanceController::selected(Selection& out) const
{
    const int index = s_.host.selectedEnclosure();
    if (index < 0 || index >= s_.devices.count || index >= kMaxDevices)
        return false;
    DeviceEntry& entry = s_.devices.entries[static_cast<std::size_t>(index)];
    if (entry.isFree())
        return false;
    out.entry = &entry;
    out.address = entry.address();
    out.bus = entry.hostAdapter;
    out.target = entry.targetId;
    return true;
}

void MaintenanceController::setMaintenanceMenus(bool busy)
{
    Selection sel;
    if (!selected(sel))
        return;
    const MaintenanceMenuStates m = maintenanceMenus(*sel.entry, busy);
    s_.host.setMenuEnabled(MaintenanceMenu::Setup, m.setupEnabled);
    s_.host.setMenuEnabled(MaintenanceMenu::ExtendMirrorSize, m.extendEnabled);
    s_.host.setMenuVisible(MaintenanceMenu::ChangeRaidMode, m.changeModeVisible);
    s_.host.setMenuEnabled(MaintenanceMenu::ChangeRaidMode, m.changeModeEnabled);
    s_.host.setMenuEnabled(MaintenanceMenu::UpdateFirmware, m.updateEnabled);
}

void MaintenanceController::updateSetupMenu()
{
    Selection sel;
    if (!selected(sel))
        return;
    const SetupMenuOpenStates s = setupMenuOpen(*sel.entry);
    s_.host.setMenuEnabled(MaintenanceMenu::StartRebuild, s.startRebuildEnabled);
    if (s.disableChangeMode)
        s_.host.setMenuEnabled(MaintenanceMenu::ChangeRaidMode, false);
}

// ---- Configuration ----------------------------------------------------------

void MaintenanceController::showSetup()
{
    Selection sel;
    if (!selected(sel))
        return;
    OptionsDialog& dlg = *optionsDialog_;
    dlg.prepareVisibility(sel.entry->cache.arrayPage[layout::array::kRaidMode]
                          == layout::array::kModeMirror);

    const ConfigLoad load = loadConfiguration(s_.commands, sel.address);
    dlg.setDefaultRecord(load.defaultRecord);
    dlg.setDefaultAvailable(load.defaultRead);
    if (load.current) {
        dlg.setCurrentRecord(*load.current);
        dlg.recordToDialog(*load.current);
    } else {
        s_.prompt.error(QStringLiteral("Load the configurations failed!"), kProgramName);
    }

    if (runDialog(dlg) != QDialog::Accepted)
        return;
    if (isEnclosureBusy(s_.commands, sel.address)) {
        s_.prompt.error(QStringLiteral("The configuration can't be updated now!"), kProgramName);
        return;
    }
    // The buffer holds no record of this enclosure (zeros, or another
    // enclosure's record from an earlier edit); writing it would replace
    // this enclosure's settings with data it never had.
    if (!load.current) {
        s_.prompt.error(QStringLiteral("Configuration update failed!"), kProgramName);
        return;
    }
    s_.host.processPendingEvents();
    saveSetup(sel);
}

void MaintenanceController::saveSetup(const Selection& sel)
{
    const ConfigSave save =
        saveConfiguration(s_.commands, sel.address, optionsDialog_->dialogToRecord());
    if (!save.written) {
        s_.prompt.error(QStringLiteral("Configuration update failed!"), kProgramName);
        return;
    }
    s_.prompt.information(QStringLiteral("The configurations are updated successfully."),
                          kProgramName);
    s_.log.addLogEntry(sel.bus, sel.target, QStringLiteral("The configuration is updated."));
}

// ---- Array operations -------------------------------------------------------

void MaintenanceController::changeRaidMode()
{
    Selection sel;
    if (!selected(sel))
        return;
    ChangeModeDialog& dlg = *changeModeDialog_;
    dlg.rgPrimaryDisk().setItemIndex(kPrimaryHdd1);
    dlg.rgPrimaryDisk().setEnabled(false);
    dlg.rgRaidMode().setItems(
        {raidModeName(layout::array::kModeNormal), raidModeName(layout::array::kModeMirror)});

    const std::uint8_t currentMode = sel.entry->cache.arrayPage[layout::array::kRaidMode];
    if (const auto preselect = preselectedMode(currentMode))
        dlg.rgRaidMode().setItemIndex(*preselect);
    const QString prefix = modeChangePrefix(currentMode);

    if (runDialog(dlg) != QDialog::Accepted)
        return;
    const int newMode = dlg.rgRaidMode().itemIndex();
    if (newMode < 0)
        return;
    if (!s_.commands.setRaidMode(sel.address, static_cast<std::uint8_t>(newMode), kPrimaryHdd1)) {
        s_.prompt.error(QStringLiteral("Change RAID mode failed!"), kChangeMode);
        return;
    }
    s_.prompt.information(modeChangeText(prefix, newMode), kChangeMode);
    if (offerRebuildAfterModeChange(newMode, *sel.entry)
        && s_.prompt.confirm(
            QStringLiteral("The new RAID mode is mirror mode. Do you want to rebuild now?"),
            kChangeMode))
        sel.entry->pendingAction = kPendingStartRebuild;
}

void MaintenanceController::changeMirrorSize()
{
    Selection sel;
    if (!selected(sel))
        return;
    if (isEnclosureBusy(s_.commands, sel.address)) {
        s_.prompt.error(QStringLiteral("You can't extend the mirror size now!"), kExtendMirrorSize);
        return;
    }
    const auto& arrayPage = sel.entry->cache.arrayPage;
    const std::uint32_t current = mirrorSizeMb(readBe32(&arrayPage[layout::array::kCapacity]));
    const auto maximum = maxMirrorSizeMb(*sel.entry);
    if (!maximum) {
        s_.prompt.error(QStringLiteral("No HDD exists."), kExtendMirrorSize);
        return;
    }
    ChangeSizeDialog& dlg = *changeSizeDialog_;
    dlg.setSizes(QString::number(current), QString::number(*maximum));
    if (runDialog(dlg) != QDialog::Accepted)
        return;

    const QString currentText = dlg.currentSizeText();
    const QString newText = dlg.newSizeText();
    const ControlBlock block = buildSizeBlock(arrayPage, newText.toUInt());
    if (!s_.commands.setMirrorSize(sel.address, block)) {
        s_.prompt.error(QStringLiteral("Extend mirror size failed!"), kExtendMirrorSize);
        return;
    }
    const QString text = QStringLiteral("Mirror size is changed from ") + currentText
                         + QStringLiteral(" MB to ") + newText + QStringLiteral(" MB.");
    s_.prompt.information(text, kExtendMirrorSize);
    s_.log.addLogEntry(sel.bus, sel.target, text);
}

void MaintenanceController::startRebuild()
{
    Selection sel;
    if (!selected(sel))
        return;
    const std::uint8_t operation = sel.entry->cache.progressPage[layout::progress::kOperation];
    if (operation != layout::progress::kNone && operation != layout::progress::kRebuild)
        return;
    if (!s_.prompt.confirmDefaultNo(
            QStringLiteral("Are you sure to start rebuilding from Disk1 to Disk2?"),
            QStringLiteral("WARNING")))
        return;
    if (!s_.prompt.confirmDefaultNo(QStringLiteral("ALL DATA ON DISK2 WILL BE DESTROYED!!!"),
                                    QStringLiteral("CAUTION")))
        return;
    if (s_.commands.startRebuildFromHdd1(sel.address))
        sel.entry->pendingAction = kPendingStartRebuild;
    s_.host.setCompareEnabled(false);
    s_.host.setScanEnabled(false);
}

// ---- Compare and scan -------------------------------------------------------

void MaintenanceController::toggleCompare()
{
    Selection sel;
    if (!selected(sel))
        return;
    if (sel.entry->cache.progressPage[layout::progress::kOperation] == layout::progress::kCompare) {
        if (!s_.prompt.confirm(QStringLiteral("Stop the HDD compare?"), kCompareHdds))
            return;
        BusyCursor cursor(s_.host);
        const bool stopped = s_.commands.sendOperationBlock(
            sel.address, buildOperationBlock(Operation::Compare, false));
        cursor.release();
        // A compare that did not take the stop still runs; its look stays.
        if (stopped)
            s_.host.setCompareLook(false);
        return;
    }
    if (const auto refusal = compareRefusal(*sel.entry)) {
        s_.prompt.error(*refusal, kCompareHdds);
        return;
    }
    if (isEnclosureBusy(s_.commands, sel.address)) {
        s_.prompt.error(QStringLiteral("You can't compare HDDs now!"), kCompareHdds);
        return;
    }
    SelectDiskDialog& dlg = *selectDiskDialog_;
    dlg.setWindowTitle(QStringLiteral("Compare Disk"));
    dlg.lbTitleText().setText(QStringLiteral("Select the primary disk."));
    dlg.choices().setItems({QStringLiteral("HDD1 as primary.")});
    dlg.choices().show();
    dlg.cbContinueScan().hide();
    if (runDialog(dlg) != QDialog::Accepted)
        return;
    // Without HDD1 as the source the enclosure would compare the wrong way.
    if (!s_.commands.selectHdd1AsSource(sel.address))
        return;
    if (s_.commands.sendOperationBlock(sel.address, buildOperationBlock(Operation::Compare, true)))
        s_.host.setCompareLook(true);
}

void MaintenanceController::toggleScan()
{
    Selection sel;
    if (!selected(sel))
        return;
    SelectDiskDialog& dlg = *selectDiskDialog_;
    if (sel.entry->cache.progressPage[layout::progress::kOperation] == layout::progress::kScan) {
        if (!s_.prompt.confirm(QStringLiteral("Stop the HDD scan?"), kScanHdd))
            return;
        bool stopped = true;
        for (Operation scan : runningScans(*sel.entry))
            stopped = s_.commands.sendOperationBlock(sel.address, buildOperationBlock(scan, false))
                      && stopped;
        dlg.cbContinueScan().setChecked(false);
        if (stopped)
            s_.host.setScanLook(false);
        s_.host.setScanEnabled(false);
        return;
    }

    dlg.setWindowTitle(kScanDisk);
    dlg.cbContinueScan().show();
    dlg.cbContinueScan().setChecked(false);
    Operation scan = Operation::ScanHdd1;
    switch (scanChoice(*sel.entry)) {
    case ScanChoice::Both:
        dlg.lbTitleText().setText(QStringLiteral("Select the disk to scan."));
        dlg.choices().setItems({QStringLiteral("Scan HDD1."), QStringLiteral("Scan HDD2.")});
        dlg.choices().show();
        break;
    case ScanChoice::Hdd1Only:
        dlg.lbTitleText().setText(QStringLiteral("Prepare to scan HDD1."));
        dlg.choices().hide();
        scan = Operation::ScanHdd1;
        break;
    case ScanChoice::Hdd2Only:
        dlg.lbTitleText().setText(QStringLiteral("Prepare to scan HDD2."));
        dlg.choices().hide();
        scan = Operation::ScanHdd2;
        break;
    case ScanChoice::None:
        s_.prompt.error(QStringLiteral("No HDD to scan!"), kScanDisk);
        return;
    }
    if (runDialog(dlg) != QDialog::Accepted) {
        // The choice was not confirmed, so it must not govern any scan.
        dlg.cbContinueScan().setChecked(false);
        return;
    }
    if (!dlg.choices().isHidden()) {
        const int disk = dlg.choices().itemIndex();
        if (disk < 0)
            return;
        scan = disk == 0 ? Operation::ScanHdd1 : Operation::ScanHdd2;
    }
    if (s_.commands.sendOperationBlock(sel.address, buildOperationBlock(scan, true)))
        s_.host.setScanLook(true);
    s_.host.setScanEnabled(false);
    s_.host.setCompareEnabled(false);
}

bool MaintenanceController::continueScanOnBadSector() const
{
    const QCheckBox& box = selectDiskDialog_->cbContinueScan();
    return !box.isHidden() && box.isChecked();
}

// ---- Firmware update --------------------------------------------------------

void MaintenanceController::updateFirmware()
{
    Selection sel;
    if (!selected(sel))
        return;
    if (isEnclosureBusy(s_.commands, sel.address)) {
        s_.prompt.error(QStringLiteral("You can't update firmware now!"), kUpdateFirmware);
        return;
    }
    const QString path = s_.fileDialogs.getOpenFileName(
        QStringLiteral("Open Firmware File"), QString(), QStringLiteral("Binary files (*.bin)"));
    if (path.isEmpty())
        return;
    const FirmwareFile file = readFirmwareFile(path);
    if (file.error == FirmwareFileError::OpenError) {
        s_.prompt.error(QStringLiteral("File open error!"), kUpdateFirmware);
        return;
    }
    if (file.error == FirmwareFileError::TooLarge) {
        s_.prompt.error(QStringLiteral("Firmware size is too large!"), kUpdateFirmware);
        return;
    }
    if (!firmwareIdMatches(file.image)) {
        s_.prompt.error(QStringLiteral("File ID not match!"), kUpdateFirmware);
        return;
    }
    const std::array<char, 4> newVersion = file.image.version();
    const std::array<char, 4> oldVersion = sel.entry->firmwareRevision;
    if (!firmwareVersionAllowed(newVersion, oldVersion)) {
        s_.prompt.error(
            QStringLiteral("You can't update the worng version of %1!").arg(kProgramName),
            kUpdateFirmware);
        return;
    }
    const QString oldText = revisionText(oldVersion);
    const QString newText = revisionText(newVersion);
    if (!s_.prompt.confirm(QStringLiteral("You will update firmware from %1 to %2. Are you sure?")
                               .arg(oldText, newText),
                           QStringLiteral("Update Frimware")))
        return;

    BusyCursor cursor(s_.host);
    const bool mask = sel.entry->stateMarker == kMaskStateMarker;
    const auto* data = reinterpret_cast<const std::uint8_t*>(file.image.bytes.constData());
    const auto length = static_cast<std::uint32_t>(file.image.bytes.size());
    constexpr int kAttempts = 2;
    bool written = false;
    for (int attempt = 0; attempt < kAttempts && !written; ++attempt)
        written = s_.commands.writeFirmwareImage(sel.address, data, 0, length);
    if (written && mask) {
        // The enclosure leaves the bus while it programs, so the command's
        // completion says nothing; its return is seen as a device arrival.
        (void)s_.commands.programFirmwareImage(sel.address);
        s_.host.setRescanOnArrival(true);
    }
    cursor.release();
    if (!written) {
        s_.prompt.error(QStringLiteral("Firmware update failed!"), kUpdateFirmware);
        return;
    }

    s_.log.addLogEntry(sel.bus, sel.target,
                       QStringLiteral("Firmware update from %1 to %2.").arg(oldText, newText));
    sel.entry->firmwareRevision = newVersion;
    sel.entry->stateMarker = newVersion[kMarkerIndex];
    if (sel.entry->stateMarker == kMaskStateMarker) {
        if (s_.prompt.confirm(QStringLiteral("You must turn off the %1 and power on again. Shut "
                                             "down your computer now?")
                                  .arg(kProgramName),
                              kUpdateFirmware)) {
            sel.entry->pendingAction = kPendingReidentify;
            s_.log.addLogEntry(-1, -1,
                               QStringLiteral("System was shut down after firmware updated."));
            s_.host.exitProgram(true);
            s_.power.powerOff();
            return;
        }
    } else if (s_.prompt.confirm(
                   QStringLiteral("Firmware has been updated! You should reboot the computer. "
                                  "Reboot now?"),
                   kUpdateFirmware)) {
        sel.entry->pendingAction = kPendingReidentify;
        s_.log.addLogEntry(-1, -1, QStringLiteral("System reboot after firmware updated."));
        s_.host.exitProgram(true);
        s_.power.reboot();
        return;
    }
    sel.entry->pendingAction = kPendingReidentify;
}

} // namespace th
