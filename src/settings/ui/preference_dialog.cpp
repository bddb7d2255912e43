/*
 * Builds the preference dialog and links it to the stored settings. The dialog has two digit-only
 * fields, each with a SpinButton pair of arrows, a checkbox that greys out the hours controls, a
 * compare-speed slider and three display checkboxes. setFields and fields() copy values between
 * these widgets and a PreferenceFields value. OK runs isValid on fields() and either accepts or
 * shows an error through Prompt while the dialog stays open. showPreferences fills the dialog from
 * Settings, runs it modally and, on acceptance, applies the values before asking SettingsStore to
 * save them.
 */
#include "settings/ui/preference_dialog.h"

#include "common/prompt.h"
#include "settings/settings_store.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace th {

using namespace preferences;

// Stacks the two arrows with no margin or spacing. Auto-repeat makes a held arrow emit clicked
// again and again, so each repeat reaches upClick or downClick through the connections below.
SpinButton::SpinButton(QWidget* parent)
    : QWidget(parent),
      up_(new QToolButton(this)),
      down_(new QToolButton(this))
{
    up_->setObjectName(QStringLiteral("up"));
    down_->setObjectName(QStringLiteral("down"));
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    up_->setAutoRepeat(true);
    down_->setAutoRepeat(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(up_);
    layout->addWidget(down_);
    connect(up_, &QToolButton::clicked, this, &SpinButton::upClick);
    connect(down_, &QToolButton::clicked, this, &SpinButton::downClick);
}

// Only the arrows get names here; the number field beside them is named by its owner.
void SpinButton::setAccessibleNames(const QString& up, const QString& down)
{
    up_->setAccessibleName(up);
    down_->setAccessibleName(down);
}

namespace {

// Makes a number field with its object name, initial text, a length limit of kFieldLength and a
// width of at most 40 pixels. The validator is parented to the field, so it is deleted with it. It
// checks only what the user types or pastes; QLineEdit does not run it on setText.
QLineEdit* numberField(const QString& name, const QString& text, QWidget* parent)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    edit->setMaxLength(kFieldLength);
    // Digits only, typed or pasted; the field may be empty.
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    edit->setMaximumWidth(40);
    return edit;
}

} // namespace

// The start values set here ("10", "12", slider at 2, boxes unchecked) are what shows until
// setFields is called. prompt is held by reference, so it must outlive the dialog.
PreferenceDialog::PreferenceDialog(Prompt& prompt, QWidget* parent)
    : QDialog(parent),
      prompt_(prompt)
{
    setObjectName(QStringLiteral("PreferenceDlg"));
    setWindowTitle(QString::fromLatin1(kCaption));

    edValue_ = numberField(QStringLiteral("edValue"), QStringLiteral("10"), this);
    edValue_->setAccessibleName(QStringLiteral("Update interval in seconds"));
    spinSeconds_ = new SpinButton(this);
    spinSeconds_->setObjectName(QStringLiteral("CSpinButton1"));
    spinSeconds_->setAccessibleNames(QStringLiteral("More seconds"),
                                     QStringLiteral("Fewer seconds"));
    edHours_ = numberField(QStringLiteral("edHours"), QStringLiteral("12"), this);
    edHours_->setAccessibleName(QStringLiteral("Event log interval in hours"));
    spinHours_ = new SpinButton(this);
    spinHours_->setObjectName(QStringLiteral("CSpinButton2"));
    spinHours_->setAccessibleNames(QStringLiteral("More hours"), QStringLiteral("Fewer hours"));
    cbDisableSaveLog_ = new QCheckBox(QStringLiteral("Disable"), this);
    cbDisableSaveLog_->setObjectName(QStringLiteral("cbDisableSaveLog"));

    auto* times = new QGridLayout;
    times->addWidget(new QLabel(QStringLiteral("Time to update status of Duplex Guard"), this), 0,
                     0, 1, 4);
    times->addWidget(edValue_, 1, 0);
    times->addWidget(spinSeconds_, 1, 1);
    times->addWidget(new QLabel(QStringLiteral("seconds"), this), 1, 2);
    times->addWidget(new QLabel(QStringLiteral("(Min: 3 seconds   Max: 30 seconds)"), this), 1, 3);
    times->addWidget(new QLabel(QStringLiteral("Time interval to update the event log"), this), 2,
                     0, 1, 4);
    times->addWidget(edHours_, 3, 0);
    times->addWidget(spinHours_, 3, 1);
    times->addWidget(new QLabel(QStringLiteral("hours"), this), 3, 2);
    times->addWidget(new QLabel(QStringLiteral("(Min: 1 hour    Max: 24 hours)"), this), 3, 3);
    times->addWidget(cbDisableSaveLog_, 4, 0, 1, 4);

    trackBarCompare_ = new QSlider(Qt::Horizontal, this);
    trackBarCompare_->setObjectName(QStringLiteral("TrackBarCompare"));
    // A single step and a page step of 1 make each key press, or each click in the groove, move
    // one notch, and ticks mark every value in the range.
    trackBarCompare_->setRange(kMinCompareSpeed, kMaxCompareSpeed);
    trackBarCompare_->setSingleStep(1);
    trackBarCompare_->setPageStep(1);
    trackBarCompare_->setValue(2);
    trackBarCompare_->setTickPosition(QSlider::TicksBelow);
    trackBarCompare_->setTickInterval(1);
    auto* compareGroup = new QGroupBox(QStringLiteral("Compare Options"), this);
    auto* compare = new QGridLayout(compareGroup);
    compare->addWidget(new QLabel(QStringLiteral("Compare speed :"), compareGroup), 0, 0);
    compare->addWidget(trackBarCompare_, 0, 1, 1, 3);
    // The three speed labels sit under columns 1 to 3, which the slider spans, so they line up
    // with its left end, middle and right end.
    compare->addWidget(new QLabel(QStringLiteral("Fast"), compareGroup), 1, 1, Qt::AlignLeft);
    compare->addWidget(new QLabel(QStringLiteral("Normal"), compareGroup), 1, 2, Qt::AlignHCenter);
    compare->addWidget(new QLabel(QStringLiteral("Slow"), compareGroup), 1, 3, Qt::AlignRight);

    cbErrorPopup_ =
        new QCheckBox(QStringLiteral("Popup the main window when an error occurs"), this);
    cbErrorPopup_->setObjectName(QStringLiteral("cbErrorPopup"));
    cbShowOnStart_ =
        new QCheckBox(QStringLiteral("Show the main window when the program starts"), this);
    cbShowOnStart_->setObjectName(QStringLiteral("cbShowOnStart"));
    cbDesktopNotify_ = new QCheckBox(
        QStringLiteral("Notify on the desktop while the main window is hidden"), this);
    cbDesktopNotify_->setObjectName(QStringLiteral("cbDesktopNotify"));
    auto* displayGroup = new QGroupBox(QStringLiteral("Display"), this);
    auto* display = new QVBoxLayout(displayGroup);
    display->addWidget(cbErrorPopup_);
    display->addWidget(cbShowOnStart_);
    display->addWidget(cbDesktopNotify_);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("OKBtn"));
    // OK is the default button, so Enter presses it. Load Default has auto-default turned off so
    // that it does not take Enter while it has focus.
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CancelBtn"));
    auto* loadDefault = new QPushButton(QStringLiteral("Load &Default"), this);
    loadDefault->setObjectName(QStringLiteral("btnLoadDefault"));
    loadDefault->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(loadDefault);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(times);
    layout->addWidget(compareGroup);
    layout->addWidget(displayGroup);
    layout->addLayout(buttons);
    // A fixed size constraint pins the dialog to its layout's size hint, so the user cannot resize
    // it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The field text is the only copy of each value: every arrow click passes the current text to
    // secondsUp/secondsDown or hoursUp/hoursDown and writes back what they return.
    connect(spinSeconds_, &SpinButton::upClick, this,
            [this] { edValue_->setText(secondsUp(edValue_->text())); });
    connect(spinSeconds_, &SpinButton::downClick, this,
            [this] { edValue_->setText(secondsDown(edValue_->text())); });
    connect(spinHours_, &SpinButton::upClick, this,
            [this] { edHours_->setText(hoursUp(edHours_->text())); });
    connect(spinHours_, &SpinButton::downClick, this,
            [this] { edHours_->setText(hoursDown(edHours_->text())); });
    connect(cbDisableSaveLog_, &QCheckBox::toggled, this, &PreferenceDialog::updateHoursEnabled);
    // OK goes through acceptIfValid rather than straight to accept, so values out of bounds never
    // close the dialog as accepted.
    connect(ok, &QPushButton::clicked, this, &PreferenceDialog::acceptIfValid);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(loadDefault, &QPushButton::clicked, this, &PreferenceDialog::loadDefaults);
}

// The hours field and its arrows follow the Disable box: checked means both are greyed out. The
// seconds controls are never affected.
void PreferenceDialog::updateHoursEnabled()
{
    const bool enabled = !cbDisableSaveLog_->isChecked();
    edHours_->setEnabled(enabled);
    spinHours_->setEnabled(enabled);
}

void PreferenceDialog::setFields(const PreferenceFields& fields)
{
    // Stored texts are cut to kFieldLength, the same limit the fields enforce on typing.
    edValue_->setText(fields.seconds.left(kFieldLength));
    edHours_->setText(fields.hours.left(kFieldLength));
    cbDisableSaveLog_->setChecked(fields.disableSaveLog);
    // Called explicitly because setChecked emits toggled only when the state changes. If the box
    // already held the new value, no signal would reach updateHoursEnabled.
    updateHoursEnabled();
    trackBarCompare_->setValue(fields.compareSpeed);
    cbErrorPopup_->setChecked(fields.errorPopup);
    cbShowOnStart_->setChecked(fields.showOnStart);
    cbDesktopNotify_->setChecked(fields.desktopNotify);
}

// Returns the raw field texts, which may be empty or unchecked against bounds; range checks belong
// to isValid and applyFields.
PreferenceFields PreferenceDialog::fields() const
{
    PreferenceFields f;
    f.seconds = edValue_->text();
    f.hours = edHours_->text();
    f.disableSaveLog = cbDisableSaveLog_->isChecked();
    f.compareSpeed = trackBarCompare_->value();
    f.errorPopup = cbErrorPopup_->isChecked();
    f.showOnStart = cbShowOnStart_->isChecked();
    f.desktopNotify = cbDesktopNotify_->isChecked();
    return f;
}

void PreferenceDialog::acceptIfValid()
{
    // On failure the dialog stays open with the user's values intact, so they can be corrected.
    if (!isValid(fields())) {
        prompt_.error(QString::fromLatin1(kOutOfBoundary), QString::fromLatin1(kCaption));
        return;
    }
    accept();
}

// For example, file "prefs.ini" with reason "it cannot be written" gives: The preferences could
// not be saved to "prefs.ini": it cannot be written.
void PreferenceDialog::reportSaveFailure(const QString& file, const QString& reason)
{
    prompt_.error(
        QStringLiteral("The preferences could not be saved to \"%1\": %2.").arg(file, reason),
        QString::fromLatin1(kCaption));
}

void PreferenceDialog::loadDefaults()
{
    // Only the widgets change; nothing reaches Settings unless the user then presses OK.
    setFields(defaultFields());
}

bool showPreferences(PreferenceDialog& dialog, Settings& settings, SettingsStore& store)
{
    // exec blocks in a local event loop until OK (through acceptIfValid) or Cancel ends it.
    dialog.setFields(preferences::fieldsFrom(settings));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The values are applied in memory before the save. A failed save is only reported, and the
    // function still returns true, because the new values are already in effect.
    preferences::applyFields(dialog.fields(), settings);
    switch (store.saveSettings(settings)) {
    case SettingsStore::Status::Ok:
        break;
    case SettingsStore::Status::AccessError:
        dialog.reportSaveFailure(store.fileName(), QStringLiteral("it cannot be written"));
        break;
    case SettingsStore::Status::FormatError:
        dialog.reportSaveFailure(store.fileName(),
                                 QStringLiteral("it holds lines that cannot be understood"));
        break;
    }
    return true;
}

} // namespace th
