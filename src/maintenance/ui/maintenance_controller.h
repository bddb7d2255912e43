#pragma once

#include "maintenance/maintenance_host.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QDialog;
class QWidget;

namespace th {

class EnclosureCommands;
class EventLogSink;
class FileDialogs;
class PowerService;
class Prompt;
struct DeviceTable;

class OptionsDialog;
class ChangeModeDialog;
class ChangeSizeDialog;
class SelectDiskDialog;

/// The maintenance commands of the main window: configuration, array
/// operations, compare and scan, firmware update. Each acts on the host's
/// selected enclosure and does nothing when none is selected. Owns the four
/// maintenance dialogs (created once, reused).
class MaintenanceController : public QObject {
    Q_OBJECT
public:
    struct Services {
        EnclosureCommands& commands;
        DeviceTable& devices;
        MaintenanceHost& host;
        Prompt& prompt;
        FileDialogs& fileDialogs;
        PowerService& power;
        EventLogSink& log;
    };

    /// dialogParent owns nothing; it only parents the dialogs on screen.
    explicit MaintenanceController(Services services, QWidget* dialogParent = nullptr);
    ~MaintenanceController() override;

    // Menu and button handlers.
    void updateSetupMenu();  ///< the "&Setup" menu is about to open
    void showSetup();        ///< "Duplex Guard &Setup..."
    void changeMirrorSize(); ///< "&Extend Mirror Size..."
    void changeRaidMode();   ///< "&Change RAID Mode..."
    void startRebuild();     ///< "Start rebuilding..."
    void updateFirmware();   ///< "&Update Firmware..."
    void toggleCompare();    ///< "Compare HDDs" / "Stop compare"
    void toggleScan();       ///< "Scan HDD" / "Stop scan"

    /// Applies the maintenance menu rules for the selected enclosure. busy is
    /// the cached progress page's verdict (operation 1, 2 or 3). Called by the
    /// poll for the selected enclosure and when the selection changes.
    void setMaintenanceMenus(bool busy);

    /// True when the scan that was started should be continued past a bad
    /// sector ("Continue if bad sectors found." shown and checked). Read by
    /// the poll.
    [[nodiscard]] bool continueScanOnBadSector() const;

    /// Runs a dialog modally and returns its result (QDialog::Accepted or
    /// Rejected). The default is QDialog::exec(); tests drive the dialog.
    using DialogRunner = std::function<int(QDialog&)>;
    void setDialogRunner(DialogRunner runner);

    [[nodiscard]] OptionsDialog& optionsDialog() const;
    [[nodiscard]] ChangeModeDialog& changeModeDialog() const;
    [[nodiscard]] ChangeSizeDialog& changeSizeDialog() const;
    [[nodiscard]] SelectDiskDialog& selectDiskDialog() const;

private:
    struct Selection;
    [[nodiscard]] bool selected(Selection& out) const;
    int runDialog(QDialog& dialog);
    void saveSetup(const Selection& sel);

    Services s_;
    DialogRunner runner_;
    QPointer<OptionsDialog> optionsDialog_;
    QPointer<ChangeModeDialog> changeModeDialog_;
    QPointer<ChangeSizeDialog> changeSizeDialog_;
    QPointer<SelectDiskDialog> selectDiskDialog_;
};

} // namespace th
