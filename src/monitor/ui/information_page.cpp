/*
 * Builds and refreshes the page that shows one enclosure from its cached status pages. The page
 * has a header row with the host and target numbers and the scan, compare and arrow buttons. Below
 * it are three drive panels (logical drive, HDD1, HDD2), each with six texts and a grid of fan and
 * temperature pictures, and a progress panel shown only while an operation runs.
 * refreshInformationPanel fills the texts, then calls refreshProgress, sets the button states and
 * refreshes the fans and temperatures; on a full refresh it also redraws the drive pictures, and
 * it hides an absent disk's pictures last. Pictures are SVG resources rendered once per name and
 * screen pixel ratio. StatusCellDelegate draws the status column of the status list with colours
 * from statusCellColour.
 */
#include "monitor/ui/information_page.h"

#include "common/big_endian.h"
#include "common/text.h"
#include "device/status_pages.h"
#include "monitor/information_texts.h"
#include "monitor/navigation.h"
#include "monitor/poller.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QSvgRenderer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

// The artwork lives in a static library: register it before first use.
static void initMonitorResources()
{
    // The lambda runs only on the first call, because a function-local static is initialised once;
    // later calls just read it.
    static const bool done = [] {
        Q_INIT_RESOURCE(monitor_resources);
        return true;
    }();
    (void)done;
}

namespace th {

namespace {

namespace dk = layout::disk;
namespace ar = layout::array;
namespace pg = layout::progress;
namespace en = layout::environment;
namespace ex = layout::extended;

// ImageList1 holds the fan and temperature icons and ImageList2 the drive pictures; both sizes are
// in logical pixels.
constexpr QSize kImageList1Size{32, 32};
constexpr QSize kImageList2Size{64, 48};
constexpr int kPanel0Height = 37;
constexpr int kDrivePanelHeight = 84;
constexpr int kRebuildPanelHeight = 76;
constexpr int kPercentBarHeight = 19;
constexpr int kTextIndent = 2;
constexpr int kPictureSpacing = 4;

// ImageList1 and ImageList2 entries.
constexpr int kFanOkImage = 0;
// These are indexes into the names tables of artwork::imageList1 (fans, temperature) and
// artwork::imageList2 (drives) and must stay in step with them.
constexpr int kFanFailedImage = 1;
constexpr int kFanDisabledImage = 2;
constexpr int kTempNormalImage = 3;
constexpr int kOverHeatImage = 4;
constexpr int kSensorErrorImage = 5;
constexpr int kDriveImage = 0;
constexpr int kDriveBusyImage = 1;

// Picture codes with bit 2 or 3 set show the second logical drive picture.
constexpr int kBusyPictureBits = 0x0C;
// The gauge counts in thousands from this total on, to stay in its range.
constexpr std::uint32_t kGaugeThousandsFrom = 0x8000'0000u;
// Dividing a total of 2^31 or more by 1000 brings it under the int range the progress bar takes;
// for example, 0x80000000 becomes 2,147,483.
constexpr std::uint32_t kGaugeScale = 1000;

// Every result is a white pixmap of the given size with the SVG drawn on it, or left plain when
// the SVG fails to load. Results are cached under name and pixel ratio, so a screen with another
// ratio gets a new rendering while the old entries stay.
QPixmap render(const QString& name, QSize size)
{
    initMonitorResources();
    // Drawn at the screen's pixel density, so the pictures stay sharp on a
    // scaled display.
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    static std::map<std::pair<QString, qreal>, QPixmap> cache;
    const auto key = std::make_pair(name, ratio);
    const auto it = cache.find(key);
    if (it != cache.end())
        return it->second;
    // The pixmap has size × ratio physical pixels and, with its ratio set, keeps the logical size
    // the labels are fixed to.
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::white);
    QSvgRenderer renderer(QStringLiteral(":/monitor/%1.svg").arg(name));
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    cache.emplace(key, pixmap);
    return pixmap;
}

// Plain text, so device strings from the pages are never read as rich text.
QLabel* makeText(QWidget* parent, const QString& name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Fixed to its picture size and hidden until a refresh shows it, so an unused slot keeps its place
// in the grid.
QLabel* makePicture(QWidget* parent, const QString& name, QSize size)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFixedSize(size);
    label->hide();
    return label;
}

void setColour(QLabel* label, TextColour colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, toQColor(colour));
    label->setPalette(palette);
}

void setButtonLook(QPushButton* button, const QString& text, TextColour colour)
{
    button->setText(text);
    button->setToolTip(text);
    // Only the enabled groups: a disabled button keeps the style's disabled
    // text colour and so looks disabled.
    QPalette palette = button->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::ButtonText, toQColor(colour));
    button->setPalette(palette);
}

void showImage(QLabel* picture, int image, const QString& hint)
{
    picture->setPixmap(artwork::imageList1(image));
    picture->setToolTip(hint);
    picture->show();
}

// The gauge's maximum and value must both pass through this with the same flag, or the bar's
// proportion is lost.
std::uint32_t gaugeValue(std::uint32_t value, bool thousands)
{
    return thousands ? value / kGaugeScale : value;
}

// QProgressBar takes int, so values above INT32_MAX are clamped.
int gaugeInt(std::uint32_t value)
{
    return static_cast<int>(std::min<std::uint32_t>(value, INT32_MAX));
}

} // namespace

QColor toQColor(TextColour colour)
{
    switch (colour) {
    case TextColour::Red:
        return QColor(Qt::red);
    case TextColour::Blue:
        return QColor(Qt::blue);
    case TextColour::Black:
        break;
    }
    return QColor(Qt::black);
}

namespace artwork {

// An index outside the six names gives a null pixmap.
QPixmap imageList1(int image)
{
    static const char* const names[] = {"fan_ok",      "fan_failed",    "fan_disabled",
                                        "temp_normal", "temp_overheat", "temp_sensor_error"};
    if (image < 0 || image >= static_cast<int>(std::size(names)))
        return {};
    return render(QString::fromLatin1(names[image]), kImageList1Size);
}

QPixmap imageList2(int image)
{
    static const char* const names[] = {
        "logical_drive", "logical_drive_busy", "disk_1", "disk_2", "disk_4", "disk_8"};
    if (image < 0 || image >= static_cast<int>(std::size(names)))
        return {};
    return render(QString::fromLatin1(names[image]), kImageList2Size);
}

QPixmap trayIcon()
{
    return render(QStringLiteral("tray_icon"), kImageList1Size);
}

} // namespace artwork

// From top to bottom the page holds the fixed-height header, the three drive panels and the
// progress panel. The progress panel takes the remaining height and starts hidden.
InformationPage::InformationPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("InformationPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* panel0 = new QFrame(this);
    panel0->setObjectName(QStringLiteral("Panel0"));
    panel0->setFixedHeight(kPanel0Height);
    auto* row = new QHBoxLayout(panel0);
    row->setContentsMargins(8, 2, 8, 2);
    row->addWidget(new QLabel(QStringLiteral("Host Bus"), panel0));
    stHostID_ = makeText(panel0, QStringLiteral("stHostID"));
    row->addWidget(stHostID_);
    row->addSpacing(12);
    row->addWidget(new QLabel(QStringLiteral("SCSI Target ID"), panel0));
    stTargetID_ = makeText(panel0, QStringLiteral("stTargetID"));
    row->addWidget(stTargetID_);
    row->addStretch(1);
    btnScan_ = new QPushButton(panel0);
    btnScan_->setObjectName(QStringLiteral("btnScan"));
    btnCompare_ = new QPushButton(panel0);
    btnCompare_->setObjectName(QStringLiteral("btnCompare"));
    // Gives both buttons their idle texts and colours; setScanLook also enables the scan button.
    setScanLook(false);
    setCompareLook(false);
    btnLeft_ = new QToolButton(panel0);
    btnLeft_->setObjectName(QStringLiteral("btnLeft"));
    btnLeft_->setArrowType(Qt::LeftArrow);
    btnLeft_->setToolTip(QStringLiteral("Previous"));
    btnLeft_->setAccessibleName(QStringLiteral("Previous"));
    btnRight_ = new QToolButton(panel0);
    btnRight_->setObjectName(QStringLiteral("btnRight"));
    btnRight_->setArrowType(Qt::RightArrow);
    btnRight_->setToolTip(QStringLiteral("Next"));
    btnRight_->setAccessibleName(QStringLiteral("Next"));
    for (QWidget* w : std::initializer_list<QWidget*>{btnScan_, btnCompare_, btnLeft_, btnRight_})
        row->addWidget(w);
    connect(btnScan_, &QPushButton::clicked, this, &InformationPage::scanClicked);
    connect(btnCompare_, &QPushButton::clicked, this, &InformationPage::compareClicked);
    connect(btnLeft_, &QToolButton::clicked, this, &InformationPage::previousClicked);
    connect(btnRight_, &QToolButton::clicked, this, &InformationPage::nextClicked);
    column->addWidget(panel0);

    QLabel* hdd1Title = nullptr;
    QLabel* hdd2Title = nullptr;
    // panels_[0] is the logical drive, panels_[1] HDD1 and panels_[2] HDD2, and the number
    // argument suffixes the field names (stVendor1 here). The mirror panel's title label becomes
    // lbRaidMode_, whose text each refresh replaces with the RAID mode label.
    QFrame* mirror = buildDrivePanel(QStringLiteral("panMirror"), QStringLiteral("MIRROR"), 1,
                                     panels_[0], lbRaidMode_, imageMirror_);
    lbRaidMode_->setObjectName(QStringLiteral("lbRaidMode"));
    imageMirror_->setObjectName(QStringLiteral("ImageMirror"));
    QFrame* hdd1 = buildDrivePanel(QStringLiteral("panHDD1"), QStringLiteral("HDD1"), 2, panels_[1],
                                   hdd1Title, imageHdd1_);
    imageHdd1_->setObjectName(QStringLiteral("ImageHDD1"));
    QFrame* hdd2 = buildDrivePanel(QStringLiteral("panHDD2"), QStringLiteral("HDD2"), 3, panels_[2],
                                   hdd2Title, imageHdd2_);
    imageHdd2_->setObjectName(QStringLiteral("ImageHDD2"));

    // Picture area of each drive panel: two columns of 32 x 32 pictures.
    const auto pictureGrid = [](QFrame* panel) {
        // This depends on buildDrivePanel's layout order: item 0 is the title column, item 1 the
        // text grid and item 2 the picture area widget. Reordering that function breaks this cast.
        return static_cast<QGridLayout*>(panel->layout()->itemAt(2)->widget()->layout());
    };
    for (int i = 0; i < 4; ++i) {
        mirrorFans_[static_cast<std::size_t>(i)] =
            makePicture(mirror, QStringLiteral("ImageMirrorFan%1").arg(i + 1), kImageList1Size);
        // Fills column by column: fans 1 and 2 go to rows 0 and 1 of column 0, and fans 3 and 4 to
        // column 1.
        pictureGrid(mirror)->addWidget(mirrorFans_[static_cast<std::size_t>(i)], i % 2, i / 2);
    }
    // Each HDD panel shows two fan pictures in the top row and the temperature picture at bottom
    // left.
    imageHd1Fan1_ = makePicture(hdd1, QStringLiteral("ImageHD1Fan1"), kImageList1Size);
    imageHd1Fan2_ = makePicture(hdd1, QStringLiteral("ImageHD1Fan2"), kImageList1Size);
    imageTemp1_ = makePicture(hdd1, QStringLiteral("ImageTemp1"), kImageList1Size);
    pictureGrid(hdd1)->addWidget(imageHd1Fan1_, 0, 0);
    pictureGrid(hdd1)->addWidget(imageHd1Fan2_, 0, 1);
    pictureGrid(hdd1)->addWidget(imageTemp1_, 1, 0);
    imageHd2Fan1_ = makePicture(hdd2, QStringLiteral("ImageHD2Fan1"), kImageList1Size);
    imageHd2Fan2_ = makePicture(hdd2, QStringLiteral("ImageHD2Fan2"), kImageList1Size);
    imageTemp2_ = makePicture(hdd2, QStringLiteral("ImageTemp2"), kImageList1Size);
    pictureGrid(hdd2)->addWidget(imageHd2Fan1_, 0, 0);
    pictureGrid(hdd2)->addWidget(imageHd2Fan2_, 0, 1);
    pictureGrid(hdd2)->addWidget(imageTemp2_, 1, 0);
    column->addWidget(mirror);
    column->addWidget(hdd1);
    column->addWidget(hdd2);

    panRebuild_ = new QFrame(this);
    panRebuild_->setObjectName(QStringLiteral("panRebuild"));
    panRebuild_->setMinimumHeight(kRebuildPanelHeight);
    auto* rebuild = new QGridLayout(panRebuild_);
    rebuild->setContentsMargins(8, 2, 8, 0);
    rebuild->setVerticalSpacing(1);
    stTotalCapacity_ = makeText(panRebuild_, QStringLiteral("stTotalCapacity"));
    stTotalBlocks_ = makeText(panRebuild_, QStringLiteral("stTotalBlocks"));
    lbProgress_ = makeText(panRebuild_, QStringLiteral("lbProgress"));
    lbProgress_->setText(QStringLiteral("Rebuilding progress"));
    stRebuildProgress_ = makeText(panRebuild_, QStringLiteral("stRebuildProgress"));
    stRebuildBlocks_ = makeText(panRebuild_, QStringLiteral("stRebuildBlocks"));
    lbRebuildRate_ = makeText(panRebuild_, QStringLiteral("lbRebuildRate"));
    lbRebuildRate_->setText(QStringLiteral("Rebuilding rate"));
    stRebuildRate_ = makeText(panRebuild_, QStringLiteral("stRebuildRate"));
    stRemainTime_ = makeText(panRebuild_, QStringLiteral("stRemainTime"));
    rebuild->addWidget(new QLabel(QStringLiteral("Total capacity"), panRebuild_), 0, 0);
    rebuild->addWidget(stTotalCapacity_, 0, 1);
    rebuild->addWidget(stTotalBlocks_, 0, 2, Qt::AlignRight);
    rebuild->addWidget(new QLabel(QStringLiteral("blocks"), panRebuild_), 0, 3);
    rebuild->addWidget(lbProgress_, 1, 0);
    rebuild->addWidget(stRebuildProgress_, 1, 1);
    rebuild->addWidget(stRebuildBlocks_, 1, 2, Qt::AlignRight);
    rebuild->addWidget(new QLabel(QStringLiteral("blocks"), panRebuild_), 1, 3);
    rebuild->addWidget(lbRebuildRate_, 0, 4);
    rebuild->addWidget(stRebuildRate_, 0, 5);
    rebuild->addWidget(new QLabel(QStringLiteral("Remaining time"), panRebuild_), 1, 4);
    rebuild->addWidget(stRemainTime_, 1, 5);
    percentBar_ = new QProgressBar(panRebuild_);
    percentBar_->setObjectName(QStringLiteral("PercentBar"));
    percentBar_->setFixedHeight(kPercentBarHeight);
    percentBar_->setTextVisible(false);
    QPalette bar = percentBar_->palette();
    bar.setColor(QPalette::Highlight, QColor(Qt::blue));
    percentBar_->setPalette(bar);
    rebuild->addWidget(percentBar_, 2, 0, 1, 6);
    column->addWidget(panRebuild_, 1);
    panRebuild_->hide();
}

QFrame* InformationPage::buildDrivePanel(const QString& name, const QString& title, int number,
                                         DiskPanel& panel, QLabel*& titleLabel, QLabel*& picture)
{
    auto* frame = new QFrame(this);
    frame->setObjectName(name);
    frame->setFixedHeight(kDrivePanelHeight);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(6, 2, 6, 2);

    auto* left = new QVBoxLayout;
    titleLabel = new QLabel(title, frame);
    QFont bold = titleLabel->font();
    bold.setBold(true);
    titleLabel->setFont(bold);
    titleLabel->setAlignment(Qt::AlignHCenter);
    picture = makePicture(frame, QString(), kImageList2Size);
    left->addWidget(titleLabel);
    left->addWidget(picture);
    left->addStretch(1);
    row->addLayout(left);

    auto* texts = new QGridLayout;
    texts->setVerticalSpacing(0);
    const QString captions[] = {QStringLiteral("Vendor"),   QStringLiteral("Model"),
                                QStringLiteral("Revision"), QStringLiteral("Capacity"),
                                QStringLiteral("Status"),   QStringLiteral("Transfer rate")};
    const QString fields[] = {QStringLiteral("stVendor"),   QStringLiteral("stModel"),
                              QStringLiteral("stRevision"), QStringLiteral("stCapacity"),
                              QStringLiteral("stStatus"),   QStringLiteral("stRate")};
    QLabel** targets[] = {&panel.vendor,   &panel.model,  &panel.revision,
                          &panel.capacity, &panel.status, &panel.rate};
    // Captions and texts fill three rows in two caption–text column pairs; for example, i = 3
    // (Capacity) goes to row 0, with its caption in column 2 and its text in column 3.
    for (int i = 0; i < 6; ++i) {
        const int r = i % 3;
        const int c = (i / 3) * 2;
        texts->addWidget(new QLabel(captions[i], frame), r, c);
        *targets[i] = makeText(frame, fields[i] + QString::number(number));
        texts->addWidget(*targets[i], r, c + 1);
    }
    texts->setColumnStretch(1, 1);
    texts->setColumnStretch(3, 1);
    row->addLayout(texts, 1);

    // A fixed area, so that the texts of all three panels line up whichever
    // pictures are shown.
    auto* pictureArea = new QWidget(frame);
    // Two 32-pixel columns and rows plus one spacing make 68 × 68.
    pictureArea->setFixedSize(2 * kImageList1Size.width() + kPictureSpacing,
                              2 * kImageList1Size.height() + kPictureSpacing);
    auto* pictures = new QGridLayout(pictureArea);
    pictures->setContentsMargins(0, 0, 0, 0);
    pictures->setSpacing(kPictureSpacing);
    for (int i = 0; i < 2; ++i) {
        pictures->setColumnMinimumWidth(i, kImageList1Size.width());
        pictures->setRowMinimumHeight(i, kImageList1Size.height());
    }
    row->addWidget(pictureArea, 0, Qt::AlignTop);
    return frame;
}

void InformationPage::setCompareLook(bool running)
{
    if (running)
        setButtonLook(btnCompare_, QStringLiteral("Stop compare"), TextColour::Red);
    else
        setButtonLook(btnCompare_, QStringLiteral("Compare HDDs"), TextColour::Blue);
}

void InformationPage::setCompareEnabled(bool enabled)
{
    btnCompare_->setEnabled(enabled);
}

void InformationPage::setScanEnabled(bool enabled)
{
    btnScan_->setEnabled(enabled);
}

// Re-enables the button on every call, so a caller that needs it disabled must disable it
// afterwards, as refreshInformationPanel does during a rebuild or compare.
void InformationPage::setScanLook(bool running)
{
    if (running)
        setButtonLook(btnScan_, QStringLiteral("Stop scan"), TextColour::Red);
    else
        setButtonLook(btnScan_, QStringLiteral("Scan HDD"), TextColour::Blue);
    btnScan_->setEnabled(true);
}

void InformationPage::setText(QLabel* label, const ColouredText& text)
{
    label->setText(text.text);
    setColour(label, text.colour);
}

// Reads the same vendor, model, revision and capacity offsets from whichever page it is given, the
// array page included. Capacity is a big-endian 32-bit block count times blockSize.
void InformationPage::fillDiskPanel(const DiskPanel& panel, const std::uint8_t* p,
                                    std::uint32_t blockSize)
{
    panel.vendor->setText(deviceText(p + dk::kVendor, dk::kVendorLength));
    panel.model->setText(deviceText(p + dk::kModel, dk::kModelLength));
    panel.revision->setText(deviceText(p + dk::kRevision, dk::kRevisionLength));
    panel.capacity->setText(formatByteSize(readBe32(p + dk::kCapacity), blockSize));
}

// A full refresh also updates the arrows, the host and target numbers and the drive pictures;
// other refreshes leave those as they were. Everything else is recomputed from the cache on each
// call.
void InformationPage::refreshInformationPanel(DeviceEntry& entry, bool full,
                                              const InformationContext& context)
{
    const auto& cache = entry.cache;
    const std::uint8_t* hdd1 = cache.hdd1Page.data();
    const std::uint8_t* hdd2 = cache.hdd2Page.data();
    const std::uint8_t* array = cache.arrayPage.data();
    const std::uint8_t op = cache.progressPage[pg::kOperation];

    if (full) {
        btnLeft_->setVisible(previousArrowVisible(context.selectedIndex));
        btnRight_->setVisible(nextArrowVisible(context.selectedIndex, context.statusListRowCount));
        stHostID_->setText(QString::number(entry.hostAdapter));
        stTargetID_->setText(QString::number(entry.targetId));
    }

    const bool present1 = hdd1[dk::kState] == dk::kPresent;
    const bool present2 = hdd2[dk::kState] == dk::kPresent;
    for (int d = 1; d <= 2; ++d) {
        const std::uint8_t* p = d == 1 ? hdd1 : hdd2;
        const DiskPanel& panel = panels_[static_cast<std::size_t>(d)];
        fillDiskPanel(panel, p, entry.arrayBlockSize);
        // An absent or failed disk gets an empty rate text.
        panel.rate->setText(p[dk::kState] == dk::kPresent ? diskInterfaceText(p[dk::kInterface])
                                                          : QString());
        setText(panel.status, diskPanelStatus(cache, d));
    }

    const DiskPanel& logical = panels_[0];
    fillDiskPanel(logical, array, entry.arrayBlockSize);
    // An interface code without a text leaves the previous rate text in place.
    if (const auto rate = hostInterfaceText(array[ar::kInterface]))
        logical.rate->setText(*rate);
    setText(logical.status, logicalDriveStatus(cache));

    const std::uint8_t mode = array[ar::kRaidMode];
    lbRaidMode_->setText(raidModeLabel(mode));
    // In NORMAL mode the logical drive's capacity text is cleared.
    if (mode == ar::kModeNormal)
        logical.capacity->clear();

    refreshProgress(entry, context);

    btnCompare_->show();
    // Compare is possible only in mirror mode, with both disks present and neither a rebuild nor a
    // scan running. The button's look is set only while it is enabled, so a disabled button keeps
    // its last text.
    const bool canCompare =
        mode == ar::kModeMirror && present1 && present2 && op != pg::kRebuild && op != pg::kScan;
    btnCompare_->setEnabled(canCompare);
    if (canCompare)
        setCompareLook(op == pg::kCompare);

    // The scan button appears only when blockValid is 1. setScanLook enables it, so the
    // rebuild-or-compare check must come after it.
    btnScan_->setVisible(entry.blockValid == 1);
    if (entry.blockValid == 1) {
        setScanLook(op == pg::kScan);
        if (op == pg::kRebuild || op == pg::kCompare)
            btnScan_->setEnabled(false);
    }

    refreshFans(cache.environmentPage.data());
    refreshTemperature(imageTemp1_, cache, 1);
    refreshTemperature(imageTemp2_, cache, 2);
    if (full)
        refreshPictures(entry);

    // Runs after the fan and temperature refreshes, which may have shown these pictures, so an
    // absent disk's pictures end up hidden.
    if (hdd1[dk::kState] == dk::kAbsent) {
        imageHd1Fan1_->hide();
        imageHd1Fan2_->hide();
        imageTemp1_->hide();
    }
    if (hdd2[dk::kState] == dk::kAbsent) {
        imageHd2Fan1_->hide();
        imageHd2Fan2_->hide();
        imageTemp2_->hide();
    }
}

// Starts with every picture hidden. When fans are monitored, all four HDD fan pictures are shown.
// If the fans-valid byte is not 1, they stay shown with whatever pixmap they had.
void InformationPage::refreshFans(const std::uint8_t* env)
{
    for (QLabel* fan : mirrorFans_)
        fan->hide();
    const std::array<QLabel*, 4> pictures = {imageHd1Fan1_, imageHd2Fan1_, imageHd1Fan2_,
                                             imageHd2Fan2_};
    for (QLabel* fan : pictures)
        fan->hide();
    if (!fansMonitored(env))
        return;
    for (QLabel* fan : pictures)
        fan->show();
    // Fan numbers 1, 2 and 3 map to HDD1 fan 1, HDD2 fan 1 and HDD1 fan 2; fan.number must be 1 to
    // 3 to index these arrays.
    const std::array<QLabel*, 3> byNumber = {pictures[0], pictures[1], pictures[2]};
    if (env[en::kFansValid] != 1)
        return;
    std::array<bool, 3> known{};
    for (const FanView& fan : fanViews(env)) {
        const auto slot = static_cast<std::size_t>(fan.number - 1);
        known[slot] = true;
        const int image = fan.state == en::kFanFailed ? kFanFailedImage
                          : fan.state == en::kFanOk   ? kFanOkImage
                                                      : kFanDisabledImage;
        showImage(byNumber[slot], image, fan.hint);
    }
    // A fan number not reported hides its picture, and HDD2 fan 2 is hidden on this path in every
    // case.
    for (std::size_t i = 0; i < known.size(); ++i)
        if (!known[i])
            byNumber[i]->hide();
    pictures[3]->hide();
}

// No view hides the picture, and a sensor error gets its image through showImage. Any other kind
// than over-heat or normal keeps the previous pixmap but still gets the new hint and is shown.
void InformationPage::refreshTemperature(QLabel* picture, const DeviceEntry::StatusCache& cache,
                                         int disk)
{
    const auto view = temperatureView(cache, disk);
    if (!view) {
        picture->hide();
        return;
    }
    if (view->kind == TemperatureView::Kind::SensorError) {
        showImage(picture, kSensorErrorImage, view->hint);
        return;
    }
    if (view->kind == TemperatureView::Kind::OverHeat)
        picture->setPixmap(artwork::imageList1(kOverHeatImage));
    else if (view->kind == TemperatureView::Kind::Normal)
        picture->setPixmap(artwork::imageList1(kTempNormalImage));
    picture->setToolTip(view->hint);
    picture->show();
}

void InformationPage::refreshPictures(const DeviceEntry& entry)
{
    // The picture code is the high bits of each disk page's flags byte.
    const int code1 = entry.cache.hdd1Page[dk::kFlags] >> dk::kPictureShift;
    const int code2 = entry.cache.hdd2Page[dk::kFlags] >> dk::kPictureShift;
    if (code1 == 0 && code2 == 0) {
        imageMirror_->hide();
        imageHdd1_->hide();
        imageHdd2_->hide();
        return;
    }
    // The logical drive shows the busy picture when either code has bit 2 or 3 set; for example,
    // code1 = 4.
    imageMirror_->setPixmap(
        artwork::imageList2(((code1 | code2) & kBusyPictureBits) ? kDriveBusyImage : kDriveImage));
    imageMirror_->show();
    for (auto [picture, code] : {std::pair{imageHdd1_, code1}, std::pair{imageHdd2_, code2}}) {
        int image = -1;
        // Codes 1, 2, 4 and 8 map to the disk_1, disk_2, disk_4 and disk_8 pictures (ImageList2
        // entries 2 to 5).
        switch (code) {
        case 1:
            image = 2;
            break;
        case 2:
            image = 3;
            break;
        case 4:
            image = 4;
            break;
        case 8:
            image = 5;
            break;
        default:
            break;
        }
        if (code == 0) {
            picture->hide();
            continue;
        }
        // Any other nonzero code, such as 3, gets a blank pixmap in the window colour, so the slot
        // is shown but empty.
        if (image >= 0) {
            picture->setPixmap(artwork::imageList2(image));
        } else {
            QPixmap blank(kImageList2Size);
            blank.fill(palette().color(QPalette::Window));
            picture->setPixmap(blank);
        }
        picture->show();
    }
}

void InformationPage::refreshProgress(DeviceEntry& entry, const InformationContext& context)
{
    const auto& cache = entry.cache;
    const auto view = progressView(entry);
    // With no operation, the gauge maximum still follows the array capacity, the value drops to 0,
    // every progress text is cleared and the panel is hidden.
    if (!view) {
        const std::uint32_t idleTotal = readBe32(cache.arrayPage.data() + dk::kCapacity);
        percentBar_->setMaximum(gaugeInt(gaugeValue(idleTotal, idleTotal >= kGaugeThousandsFrom)));
        percentBar_->setValue(0);
        for (QLabel* l : {stTotalCapacity_, stTotalBlocks_, stRebuildProgress_, stRebuildBlocks_,
                          stRebuildRate_, stRemainTime_})
            l->clear();
        panRebuild_->hide();
        return;
    }
    const std::uint32_t total = view->total;
    const bool thousands = total >= kGaugeThousandsFrom;
    percentBar_->setMaximum(gaugeInt(gaugeValue(total, thousands)));
    // Uses a sector total if the view marks one, otherwise a block total times the array block
    // size, and otherwise copies the logical panel's capacity text.
    stTotalCapacity_->setText(view->sectorTotal ? formatSectorSize(total)
                              : view->diskTotal ? formatByteSize(total, entry.arrayBlockSize)
                                                : panels_[0].capacity->text());
    stTotalBlocks_->setText(QString::number(total));
    lbProgress_->setText(view->progressLabel);
    lbRebuildRate_->setText(view->rateLabel);
    const std::uint32_t position = view->position;
    // During a scan on an enclosure with the extended page, the shown position is written back to
    // the entry as samplePosLast.
    if (view->operation == pg::kScan && entry.hasExtendedPage == 1)
        entry.samplePosLast = position;

    stRebuildProgress_->setText(formatByteSize(position, entry.arrayBlockSize));
    stRebuildBlocks_->setText(QString::number(position));
    // The value is clamped to the total, so a position past it shows a full bar.
    percentBar_->setValue(
        gaugeInt(std::min(gaugeValue(position, thousands), gaugeValue(total, thousands))));
    panRebuild_->show();

    // Unsigned subtraction survives tick wrap-around, and the signed check drops a previous tick
    // that lies ahead of now. A sampleTickPrev of 0 means there is no sample yet. For example, now
    // = 70,000 and previous = 60,000 give 10,000 ms. Texts not recomputed keep their old values.
    const std::uint32_t elapsed = context.nowTick - entry.sampleTickPrev;
    if (entry.sampleTickPrev > 0 && static_cast<std::int32_t>(elapsed) > 0) {
        const auto shown = showRateAndRemainingTime(elapsed, entry.samplePosPrev, position, total);
        if (shown.rate)
            stRebuildRate_->setText(*shown.rate);
        if (shown.remaining)
            stRemainTime_->setText(*shown.remaining);
    }
}

void StatusCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const
{
    // Only the status column is drawn by hand; the other columns use the default painting.
    if (index.column() != kColumnStatus) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    // The style draws the background and selection with the text removed, and the text is then
    // drawn separately in its own colour.
    opt.text.clear();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    painter->save();
    const bool selected = opt.state & QStyle::State_Selected;
    const TextColour colour = statusCellColour(text);
    // Red texts stay red even on a selected row; other texts use the palette's highlighted or
    // normal text colour.
    painter->setPen(colour == TextColour::Red ? toQColor(colour)
                    : selected                ? opt.palette.color(QPalette::HighlightedText)
                                              : opt.palette.color(QPalette::Text));
    painter->setFont(opt.font);
    painter->drawText(opt.rect.adjusted(kTextIndent, kTextIndent, 0, 0),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    painter->restore();
}

} // namespace th
