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

class TOptionsDlg;
class TChangeModeDlg;
class TChangeSizeDlg;
class TSelectDiskDlg;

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
    void miSetupMenuClick();    ///< the "&Setup" menu is about to open
    void miSetupClick();        ///< "Duplex Guard &Setup..."
    void miChangeSizeClick();   ///< "&Extend Mirror Size..."
    void miChangeModeClick();   ///< "&Change RAID Mode..."
    void miStartRebuildClick(); ///< "Start rebuilding..."
    void miUpdateClick();       ///< "&Update Firmware..."
    void btnCompareClick();     ///< "Compare HDDs" / "Stop compare"
    void btnScanClick();        ///< "Scan HDD" / "Stop scan"

    /// Applies the maintenance menu rules for the selected enclosure. busy is
    /// the cached progress page's verdict (operation 1, 2 or 3). Called by the
    /// poll for the selected enclosure and when the selection changes.
    void SetMaintenanceMenus(bool busy);

    /// True when the scan that was started should be continued past a bad
    /// sector ("Continue if bad sectors found." shown and checked). Read by
    /// the poll.
    [[nodiscard]] bool continueScanOnBadSector() const;

    /// Runs a dialog modally and returns its result (QDialog::Accepted or
    /// Rejected). The default is QDialog::exec(); tests drive the dialog.
    using DialogRunner = std::function<int(QDialog&)>;
    void setDialogRunner(DialogRunner runner);

    [[nodiscard]] TOptionsDlg& optionsDlg() const;
    [[nodiscard]] TChangeModeDlg& changeModeDlg() const;
    [[nodiscard]] TChangeSizeDlg& changeSizeDlg() const;
    [[nodiscard]] TSelectDiskDlg& selectDiskDlg() const;

private:
    struct Selection;
    [[nodiscard]] bool selected(Selection& out) const;
    int runDialog(QDialog& dialog);
    void saveConfiguration(const Selection& sel);

    Services s_;
    DialogRunner runner_;
    QPointer<TOptionsDlg> optionsDlg_;
    QPointer<TChangeModeDlg> changeModeDlg_;
    QPointer<TChangeSizeDlg> changeSizeDlg_;
    QPointer<TSelectDiskDlg> selectDiskDlg_;
};

} // namespace th
