#pragma once

#include "device/device_table.h"
#include "monitor/status_text.h"

#include <QColor>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QWidget>

#include <array>
#include <cstdint>

class QFrame;
class QLabel;
class QProgressBar;
class QToolButton;
class QPushButton;

namespace th {

/// Qt colour of a status text colour.
[[nodiscard]] QColor toQColor(TextColour colour);

/// The pictures of the information page, drawn from the monitor's SVG
/// artwork at their fixed sizes.
namespace artwork {
/// ImageList1 (32 x 32): 0 fan OK, 1 fan failed, 2 fan disabled,
/// 3 temperature normal, 4 over heat, 5 temperature sensor error.
[[nodiscard]] QPixmap imageList1(int image);
/// ImageList2 (64 x 48): 0 and 1 logical drive, 2 to 5 disk picture codes
/// 1, 2, 4 and 8.
[[nodiscard]] QPixmap imageList2(int image);
/// The tray icon (32 x 32).
[[nodiscard]] QPixmap trayIcon();
} // namespace artwork

/// Where the information page shows one enclosure and what it needs to know
/// about the status list around it.
struct InformationContext {
    int selectedIndex = 0;
    int statusListRowCount = 0; ///< including the title row
    std::uint32_t nowTick = 0;  ///< tick of the latest poll
};

/// The content of the "Duplex Guard Information" page (informationTab_, which the
/// main window owns): logical drive, HDD1 and HDD2 panels, fans,
/// temperatures, disk pictures and the progress panel. Controls carry the names the rest of the
/// program and the tests use (stHostID, btnScan, stVendor1, ImageHD1Fan1, PercentBar, ...). The
/// compare, scan and arrow buttons only emit signals.
class InformationPage : public QWidget {
    Q_OBJECT
public:
    explicit InformationPage(QWidget* parent = nullptr);

    /// Fills the page from the entry's status cache. full also sets the
    /// arrows, the address and the disk pictures. For a scan with the
    /// extended page the entry's samplePosLast becomes the scan position.
    /// Texts a step does not touch keep what they showed.
    void refreshInformationPanel(DeviceEntry& entry, bool full, const InformationContext& context);

    /// "Stop compare" in red when running, "Compare HDDs" in blue otherwise.
    void setCompareLook(bool running);
    /// "Stop scan" in red or "Scan HDD" in blue; also enables the button.
    void setScanLook(bool running);
    void setCompareEnabled(bool enabled);
    void setScanEnabled(bool enabled);

signals:
    void compareClicked();
    void scanClicked();
    void previousClicked();
    void nextClicked();

private:
    struct DiskPanel {
        QLabel* vendor;
        QLabel* model;
        QLabel* revision;
        QLabel* capacity;
        QLabel* status;
        QLabel* rate;
    };

    QFrame* buildDrivePanel(const QString& name, const QString& title, int number, DiskPanel& panel,
                            QLabel*& titleLabel, QLabel*& picture);
    void setText(QLabel* label, const ColouredText& text);
    void fillDiskPanel(const DiskPanel& panel, const std::uint8_t* diskPage,
                       std::uint32_t blockSize);
    void refreshFans(const std::uint8_t* env);
    void refreshTemperature(QLabel* picture, const DeviceEntry::StatusCache& cache, int disk);
    void refreshPictures(const DeviceEntry& entry);
    void refreshProgress(DeviceEntry& entry, const InformationContext& context);

    QLabel* stHostID_;
    QLabel* stTargetID_;
    QPushButton* btnScan_;
    QPushButton* btnCompare_;
    QToolButton* btnLeft_;
    QToolButton* btnRight_;
    QLabel* lbRaidMode_;
    QLabel* imageMirror_;
    QLabel* imageHdd1_;
    QLabel* imageHdd2_;
    std::array<DiskPanel, 3> panels_{}; ///< logical drive, HDD1, HDD2
    std::array<QLabel*, 4> mirrorFans_{};
    QLabel* imageHd1Fan1_;
    QLabel* imageHd1Fan2_;
    QLabel* imageHd2Fan1_;
    QLabel* imageHd2Fan2_;
    QLabel* imageTemp1_;
    QLabel* imageTemp2_;
    QFrame* panRebuild_;
    QLabel* stTotalCapacity_;
    QLabel* stTotalBlocks_;
    QLabel* lbProgress_;
    QLabel* stRebuildProgress_;
    QLabel* stRebuildBlocks_;
    QLabel* lbRebuildRate_;
    QLabel* stRebuildRate_;
    QLabel* stRemainTime_;
    QProgressBar* percentBar_;
};

/// Draws the status list (statusTable_): column 2 below the title row in red for
/// "Error" and "Fatal error", 2 pixels in from the cell's top-left corner;
/// every other cell as the view would.
class StatusCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

} // namespace th
