/*
 * Carries out the maintenance menu commands on the enclosure selected in the host. Each action
 * first resolves that selection into a Selection over the shared device table. It then checks
 * rules and refusals, runs one of four reused dialogs through runDialog, sends commands, and
 * reports through prompts and the log. The dialogs persist between actions, so state such as the
 * continue-scan box outlives a run and continueScanOnBadSector reads it later. Some actions set
 * the entry's pendingAction instead of acting at once.
 */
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
#include "maintenance/maintenance_operations.h"
#include "maintenance/maintenance_rules.h"
#include "maintenance/ui/array_dialogs.h"
#include "maintenance/ui/options_dialog.h"
#include "maintenance/ui/radio_group.h"

#include <QCheckBox>
#include <QLabel>

namespace th {

namespace {
using maintenance::kPrimaryHdd1;
using maintenance::kProgramName;
// Caption for the stop-scan prompt.
const QString kScanHdd = QStringLiteral("Scan HDD");

void showRefusal(Prompt& prompt, const maintenance::Refusal& refusal)
{
    prompt.error(refusal.text, refusal.caption);
}

/// Hourglass for the lifetime of the guard.
class BusyCursor {
public:
    // Sets the busy cursor on construction. release restores it early, before any prompt, and
    // active_ makes the destructor's second release do nothing.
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

// Copied from the entry at selection time; entry points into the shared table so that writes to
// pendingAction reach it.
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

// delete on a null pointer does nothing, so a dialog already destroyed by its parent is skipped.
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
    // A set runner replaces the modal exec; its result is compared with QDialog::Accepted just as
    // exec's is.
    return runner_ ? runner_(dialog) : dialog.exec();
}

bool MaintenanceController::selected(Selection& out) const
{
    const int index = s_.host.selectedEnclosure();
    // The index must lie below both the table's count and kMaxDevices; with count 3, index 3 is
    // rejected.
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
    // All five menu states are applied together from one rule result.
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
    // Can only disable change-mode here; enabling it is left to setMaintenanceMenus.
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

    // Loaded before the dialog opens. When the current record fails, the error is shown but the
    // dialog still runs with whatever it already holds.
    const ConfigLoad load = loadConfiguration(s_.commands, sel.address);
    dlg.setDefaultRecord(load.defaultRecord);
    dlg.setDefaultAvailable(load.defaultRead);
    if (load.current) {
        dlg.setCurrentRecord(*load.current);
        dlg.recordToDialog(*load.current);
    } else {
        s_.prompt.error(maintenance::kConfigurationLoadFailed, kProgramName);
    }

    if (runDialog(dlg) != QDialog::Accepted)
        return;
    // Checked again after the dialog closes, since the enclosure may have become busy while it was
    // open.
    if (const auto refusal = maintenance::configurationRefusal(s_.commands, sel.address)) {
        showRefusal(s_.prompt, *refusal);
        return;
    }
    // The buffer holds no record of this enclosure (zeros, or another
    // enclosure's record from an earlier edit); writing it would replace
    // this enclosure's settings with data it never had.
    if (!load.current) {
        s_.prompt.error(maintenance::kConfigurationUpdateFailed, kProgramName);
        return;
    }
    s_.host.processPendingEvents();
    saveSetup(sel);
}

void MaintenanceController::saveSetup(const Selection& sel)
{
    // Writes the record built from the dialog's present controls.
    const ConfigSave save =
        saveConfiguration(s_.commands, sel.address, optionsDialog_->dialogToRecord());
    if (!save.written) {
        s_.prompt.error(maintenance::kConfigurationUpdateFailed, kProgramName);
        return;
    }
    s_.prompt.information(maintenance::kConfigurationUpdated, kProgramName);
    // Logged only after a successful write.
    s_.log.addLogEntry(sel.bus, sel.target, maintenance::kConfigurationLogLine);
}

// ---- Array operations -------------------------------------------------------

void MaintenanceController::changeRaidMode()
{
    Selection sel;
    if (!selected(sel))
        return;
    ChangeModeDialog& dlg = *changeModeDialog_;
    // The primary disk is fixed to HDD1 and locked for a mode change.
    dlg.rgPrimaryDisk().setItemIndex(kPrimaryHdd1);
    dlg.rgPrimaryDisk().setEnabled(false);
    dlg.rgRaidMode().setItems(
        {raidModeName(layout::array::kModeNormal), raidModeName(layout::array::kModeMirror)});

    const std::uint8_t currentMode = sel.entry->cache.arrayPage[layout::array::kRaidMode];
    // When the current mode is not offered, the radio index stays as the previous run left it.
    if (const auto preselect = preselectedMode(currentMode))
        dlg.rgRaidMode().setItemIndex(*preselect);
    // Built before the change, while the cache still holds the old mode.
    const QString prefix = modeChangePrefix(currentMode);

    if (runDialog(dlg) != QDialog::Accepted)
        return;
    const int newMode = dlg.rgRaidMode().itemIndex();
    if (newMode < 0)
        return;
    if (!maintenance::changeRaidMode(s_.commands, sel.address, newMode)) {
        s_.prompt.error(maintenance::kChangeModeFailed, maintenance::kCaptionChangeMode);
        return;
    }
    s_.prompt.information(modeChangeText(prefix, newMode), maintenance::kCaptionChangeMode);
    // Decided from cached disk pages taken before the change. A Yes only records the pending
    // rebuild on the entry.
    if (offerRebuildAfterModeChange(newMode, *sel.entry)
        && s_.prompt.confirm(maintenance::kOfferRebuild, maintenance::kCaptionChangeMode))
        sel.entry->pendingAction = kPendingStartRebuild;
}

void MaintenanceController::changeMirrorSize()
{
    Selection sel;
    if (!selected(sel))
        return;
    if (const auto refusal = maintenance::mirrorSizeRefusal(s_.commands, *sel.entry)) {
        showRefusal(s_.prompt, *refusal);
        return;
    }
    const std::uint32_t current = maintenance::currentMirrorSizeMb(*sel.entry);
    const auto maximum = maxMirrorSizeMb(*sel.entry);
    // With no working disk there is no maximum, and the action ends without a message.
    if (!maximum)
        return;
    ChangeSizeDialog& dlg = *changeSizeDialog_;
    dlg.setSizes(QString::number(current), QString::number(*maximum));
    if (runDialog(dlg) != QDialog::Accepted)
        return;

    const QString currentText = dlg.currentSizeText();
    const QString newText = dlg.newSizeText();
    // The text holds at most nine digits, so toUInt stays within 32 bits.
    if (!maintenance::setMirrorSize(s_.commands, *sel.entry, newText.toUInt())) {
        s_.prompt.error(maintenance::kMirrorSizeFailed, maintenance::kCaptionExtendMirrorSize);
        return;
    }
    // The same text is shown and logged.
    const QString text = maintenance::mirrorSizeChangedText(currentText, newText);
    s_.prompt.information(text, maintenance::kCaptionExtendMirrorSize);
    s_.log.addLogEntry(sel.bus, sel.target, text);
}

void MaintenanceController::startRebuild()
{
    Selection sel;
    if (!selected(sel))
        return;
    if (!maintenance::rebuildMayStart(*sel.entry))
        return;
    // Both questions default to No, so Enter alone never starts a rebuild.
    if (!s_.prompt.confirmDefaultNo(maintenance::kRebuildQuestion,
                                    maintenance::kRebuildQuestionCaption))
        return;
    if (!s_.prompt.confirmDefaultNo(maintenance::kRebuildCaution,
                                    maintenance::kRebuildCautionCaption))
        return;
    (void)maintenance::requestRebuild(s_.commands, *sel.entry);
    s_.host.setCompareEnabled(false);
    s_.host.setScanEnabled(false);
}

// ---- Compare and scan -------------------------------------------------------

void MaintenanceController::toggleCompare()
{
    Selection sel;
    if (!selected(sel))
        return;
    // The cached operation byte decides whether the same command stops or starts a compare.
    if (sel.entry->cache.progressPage[layout::progress::kOperation] == layout::progress::kCompare) {
        if (!s_.prompt.confirm(QStringLiteral("Stop the HDD compare?"),
                               maintenance::kCaptionCompareHdds))
            return;
        BusyCursor cursor(s_.host);
        const bool stopped = maintenance::stopCompare(s_.commands, sel.address);
        // Released before any look change or prompt can follow.
        cursor.release();
        // A compare that did not take the stop still runs; its look stays.
        if (stopped)
            s_.host.setCompareLook(false);
        return;
    }
    if (const auto refusal = maintenance::compareRefusal(s_.commands, *sel.entry)) {
        showRefusal(s_.prompt, *refusal);
        return;
    }
    SelectDiskDialog& dlg = *selectDiskDialog_;
    dlg.setWindowTitle(QStringLiteral("Compare Disk"));
    dlg.lbTitleText().setText(QStringLiteral("Select the primary disk."));
    // Only HDD1 is offered, and OK stays disabled until it is clicked.
    dlg.choices().setItems({QStringLiteral("HDD1 as primary.")});
    dlg.choices().show();
    // Hidden, so continueScanOnBadSector reads false during a compare.
    dlg.cbContinueScan().hide();
    if (runDialog(dlg) != QDialog::Accepted)
        return;
    if (maintenance::startCompare(s_.commands, sel.address))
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
        const bool stopped = maintenance::stopScans(s_.commands, *sel.entry);
        // Cleared whether or not the stop took, so a later poll does not continue past bad
        // sectors.
        dlg.cbContinueScan().setChecked(false);
        if (stopped)
            s_.host.setScanLook(false);
        // The scan item is disabled after any stop attempt.
        s_.host.setScanEnabled(false);
        return;
    }

    dlg.setWindowTitle(maintenance::kCaptionScanDisk);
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
        // The None case means no working disk, so the refusal is shown and no dialog opens.
        showRefusal(s_.prompt, *maintenance::scanRefusal(*sel.entry));
        return;
    }
    if (runDialog(dlg) != QDialog::Accepted) {
        // The choice was not confirmed, so it must not govern any scan.
        dlg.cbContinueScan().setChecked(false);
        return;
    }
    // Visible choices mean both disks; item 0 is HDD1 and item 1 is HDD2. With the choices hidden,
    // the disk set in the switch stands.
    if (!dlg.choices().isHidden()) {
        const int disk = dlg.choices().itemIndex();
        if (disk < 0)
            return;
        scan = disk == 0 ? Operation::ScanHdd1 : Operation::ScanHdd2;
    }
    if (maintenance::startScan(s_.commands, sel.address, scan))
        s_.host.setScanLook(true);
    // Both items are disabled whether or not the scan started.
    s_.host.setScanEnabled(false);
    s_.host.setCompareEnabled(false);
}

bool MaintenanceController::continueScanOnBadSector() const
{
    const QCheckBox& box = selectDiskDialog_->cbContinueScan();
    // A hidden box reads false even if it was left checked.
    return !box.isHidden() && box.isChecked();
}

// ---- Firmware update --------------------------------------------------------

void MaintenanceController::updateFirmware()
{
    Selection sel;
    if (!selected(sel))
        return;
    if (const auto refusal = maintenance::firmwareBusyRefusal(s_.commands, sel.address)) {
        showRefusal(s_.prompt, *refusal);
        return;
    }
    const QString path = s_.fileDialogs.getOpenFileName(
        QStringLiteral("Open Firmware File"), QString(), QStringLiteral("Binary files (*.bin)"));
    // An empty path means the file dialog was cancelled.
    if (path.isEmpty())
        return;
    // The file's size, ID and version are checked before any question; on failure the error text
    // is shown.
    const Result<FirmwareImage> image = maintenance::checkFirmwareFile(path, *sel.entry);
    if (!image) {
        s_.prompt.error(image.error(), maintenance::kCaptionUpdateFirmware);
        return;
    }
    if (!s_.prompt.confirm(maintenance::firmwareConfirmText(*sel.entry, *image),
                           maintenance::kCaptionFirmwareConfirm))
        return;

    BusyCursor cursor(s_.host);
    const maintenance::FirmwareDownload download =
        maintenance::downloadFirmware(s_.commands, *sel.entry, *image);
    // Set when the image was programmed, even if the written check below then reports a failure.
    if (download.programmed)
        s_.host.setRescanOnArrival(true);
    // Released before any error or question is shown.
    cursor.release();
    if (!download.written) {
        s_.prompt.error(maintenance::kFirmwareFailed, maintenance::kCaptionUpdateFirmware);
        return;
    }

    s_.log.addLogEntry(sel.bus, sel.target, maintenance::recordFirmwareUpdate(*sel.entry, *image));
    // One path offers power-off and the other a reboot. Either way the program exits first and
    // then asks for power-off or reboot.
    if (maintenance::firmwareNeedsPowerCycle(*sel.entry)) {
        if (s_.prompt.confirm(maintenance::firmwarePowerCycleQuestion(),
                              maintenance::kCaptionUpdateFirmware)) {
            sel.entry->pendingAction = kPendingReidentify;
            // -1, -1 ties the line to no enclosure.
            s_.log.addLogEntry(-1, -1, maintenance::kShutDownLogLine);
            s_.host.exitProgram(true);
            s_.power.powerOff();
            return;
        }
    } else if (s_.prompt.confirm(maintenance::kFirmwareRebootQuestion,
                                 maintenance::kCaptionUpdateFirmware)) {
        sel.entry->pendingAction = kPendingReidentify;
        s_.log.addLogEntry(-1, -1, maintenance::kRebootLogLine);
        s_.host.exitProgram(true);
        s_.power.reboot();
        return;
    }
    // Reached when the user declines: re-identification is left pending without a restart.
    sel.entry->pendingAction = kPendingReidentify;
}

} // namespace th
