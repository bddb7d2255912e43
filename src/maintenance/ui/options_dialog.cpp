/*
 * Builds the setup dialog's controls and moves settings between three forms: the widgets, an
 * OptionsState read by state() and written by applyState(), and the ConfigRecord that
 * th::recordToDialog and th::dialogToRecord convert to and from that state. Each show disables OK.
 * A user click on a check box, radio item or temperature button enables it, and an enabled OK
 * makes Cancel ask before closing. The four temperature integers are kept in fields, outside the
 * widgets, between openings.
 */
#include "maintenance/ui/options_dialog.h"

#include "common/prompt.h"
#include "maintenance/ui/dialog_parts.h"
#include "maintenance/ui/radio_group.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace th {

namespace {

QCheckBox* makeCheck(QWidget* parent, const char* name, const char* text)
{
    auto* box = new QCheckBox(QString::fromLatin1(text), parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

OptionCheck readCheck(const QCheckBox* box)
{
    return {box->isChecked(), box->isEnabled()};
}

void writeCheck(QCheckBox* box, const OptionCheck& check)
{
    box->setChecked(check.checked);
    box->setEnabled(check.enabled);
}

// Visibility is read with isHidden(), which reports an explicit hide() whether or not the dialog
// itself is on screen; isVisible() would report false for every group while the dialog is closed.
OptionChoice readChoice(const RadioGroup* group)
{
    return {group->itemIndex(), group->isEnabled(), !group->isHidden()};
}

// Only the selection and the enabled state are written back; the visible flag that readChoice()
// reports is not applied, so visibility stays under prepareVisibility() and showEvent().
void writeChoice(RadioGroup* group, const OptionChoice& choice)
{
    group->setItemIndex(choice.selected);
    group->setEnabled(choice.enabled);
}

} // namespace

OptionsDialog::OptionsDialog(Prompt& prompt, QWidget* parent)
    : QDialog(parent),
      prompt_(prompt)
{
    setObjectName(QStringLiteral("OptionsDlg"));
    setWindowTitle(QStringLiteral("Duplex Guard Setup"));

    cbFanDetection_ = makeCheck(this, "cbFanDetection", "Fan detection");
    cbFanAutoControl_ = makeCheck(this, "cbFanAutoControl", "Fan auto control");
    cbWriteProtect_ = makeCheck(this, "cbWriteProtect", "Write protect");
    cbWarningBuzzer_ = makeCheck(this, "cbWarningBuzzer", "Warning alarm");
    cbAlarmSilence_ = makeCheck(this, "cbAlarmSilence", "Alarm reset button");
    cbRAIDAlarm_ = makeCheck(this, "cbRAIDAlarm", "RAID alarm");
    cbReadFromBoth_ = makeCheck(this, "cbReadFromBoth", "Read balance");
    cbAutoCompare_ = makeCheck(this, "cbAutoCompare", "Auto compare");

    // The SCSI and IDE speed groups are always hidden by prepareVisibility() and never read by
    // state(); the fuzzy mirror size group is hidden again on every show.
    rgScsiSpeed_ = makeRadioGroup(this, "rgScsiSpeed", "Max SCSI Speed",
                                  {"ASYNC", "10MB", "20MB", "40MB", "80MB", "160MB"});
    rgIdeSpeed_ =
        makeRadioGroup(this, "rgIdeSpeed", "Max IDE Speed", {"ATA33", "ATA66", "ATA100", "ATA133"});
    rgRebuildRate_ =
        makeRadioGroup(this, "rgRebuildRate", "Rebuilding Rate", {"Slow", "Normal", "Fast"});
    rgFuzzyMirrorSize_ = makeRadioGroup(this, "rgFuzzyMirrorSize", "Fuzzy Mirror Size",
                                        {"Off", "Depend on partition", "Force fuzzy size"});

    gbTemperature_ = new QGroupBox(QStringLiteral("Warning Temperature"), this);
    gbTemperature_->setObjectName(QStringLiteral("gbTemperature"));
    // Read-only, so the number changes only through the + and - buttons and applyState(); the
    // maximum length allows two characters.
    edWarningTemp_ = new QLineEdit(gbTemperature_);
    edWarningTemp_->setObjectName(QStringLiteral("edWarningTemp"));
    edWarningTemp_->setReadOnly(true);
    edWarningTemp_->setMaxLength(2);
    btnTempUp_ = makeDialogButton(gbTemperature_, "btnTempUp", QStringLiteral("+"));
    btnTempDown_ = makeDialogButton(gbTemperature_, "btnTempDown", QStringLiteral("-"));
    lbWarningTempF_ = new QLabel(gbTemperature_);
    lbWarningTempF_->setObjectName(QStringLiteral("lbWarningTempF"));
    constexpr int kNarrow = 40; // two digits, one sign
    edWarningTemp_->setMaximumWidth(kNarrow);
    btnTempUp_->setMaximumWidth(kNarrow);
    btnTempDown_->setMaximumWidth(kNarrow);
    auto* tempLayout = new QHBoxLayout(gbTemperature_);
    tempLayout->addWidget(edWarningTemp_);
    tempLayout->addWidget(btnTempUp_);
    tempLayout->addWidget(btnTempDown_);
    tempLayout->addWidget(new QLabel(QStringLiteral("C /"), gbTemperature_));
    tempLayout->addWidget(lbWarningTempF_);
    tempLayout->addWidget(new QLabel(QStringLiteral("F"), gbTemperature_));
    tempLayout->addStretch();

    SaveBtn_ = makeDialogButton(this, "SaveBtn", QStringLiteral("&OK"));
    SaveBtn_->setDefault(true);
    cancelButton_ = makeDialogButton(this, "CancelBtn", QStringLiteral("Cancel"));
    LoadDefaultBtn_ = makeDialogButton(this, "LoadDefaultBtn", QStringLiteral("Load &Default"));

    auto* checks = new QVBoxLayout;
    for (QCheckBox* box : {cbFanDetection_, cbFanAutoControl_, cbWriteProtect_, cbWarningBuzzer_,
                           cbAlarmSilence_, cbRAIDAlarm_, cbReadFromBoth_, cbAutoCompare_})
        checks->addWidget(box);
    checks->addStretch();
    auto* groups = new QVBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{rgScsiSpeed_, rgIdeSpeed_, rgRebuildRate_,
                                                      gbTemperature_, rgFuzzyMirrorSize_})
        groups->addWidget(w);
    groups->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(LoadDefaultBtn_);
    buttons->addStretch();
    buttons->addWidget(SaveBtn_);
    buttons->addWidget(cancelButton_);
    auto* top = new QHBoxLayout;
    top->addLayout(checks);
    top->addLayout(groups);
    auto* main = new QVBoxLayout(this);
    main->addLayout(top);
    main->addLayout(buttons);

    // Check boxes and radio groups report through clicked and itemClicked, which fire only on user
    // clicks, so controls set by code in applyState() leave OK as it was.
    for (QCheckBox* box : {cbFanDetection_, cbFanAutoControl_, cbWriteProtect_, cbWarningBuzzer_,
                           cbAlarmSilence_, cbRAIDAlarm_, cbReadFromBoth_, cbAutoCompare_})
        connect(box, &QCheckBox::clicked, this, &OptionsDialog::enableSave);
    for (RadioGroup* group : {rgScsiSpeed_, rgIdeSpeed_, rgRebuildRate_, rgFuzzyMirrorSize_})
        connect(group, &RadioGroup::itemClicked, this, &OptionsDialog::enableSave);
    connect(btnTempUp_, &QPushButton::clicked, this, [this] {
        edWarningTemp_->setText(QString::number(warmer(edWarningTemp_->text().toInt())));
        enableSave();
    });
    connect(btnTempDown_, &QPushButton::clicked, this, [this] {
        edWarningTemp_->setText(QString::number(cooler(edWarningTemp_->text().toInt())));
        enableSave();
    });
    // textChanged also fires for setText() by code, so the Fahrenheit label follows applyState()
    // as well as the buttons.
    connect(edWarningTemp_, &QLineEdit::textChanged, this, [this](const QString& text) {
        lbWarningTempF_->setText(QString::number(fahrenheit(text.toInt())));
    });
    connect(SaveBtn_, &QPushButton::clicked, this, &OptionsDialog::saveClicked);
    connect(cancelButton_, &QPushButton::clicked, this, &OptionsDialog::cancelClicked);
    connect(LoadDefaultBtn_, &QPushButton::clicked, this, &OptionsDialog::loadDefaultClicked);
}

// SCSI speed, IDE speed and the alarm reset box are always hidden and the temperature box always
// shown; rebuild rate, RAID alarm, read balance and auto compare appear only for a mirror.
void OptionsDialog::prepareVisibility(bool mirror)
{
    rgIdeSpeed_->hide();
    cbAlarmSilence_->hide();
    rgScsiSpeed_->hide();
    gbTemperature_->show();
    for (QWidget* w : std::initializer_list<QWidget*>{rgRebuildRate_, cbRAIDAlarm_, cbReadFromBoth_,
                                                      cbAutoCompare_})
        w->setVisible(mirror);
}

void OptionsDialog::setDefaultAvailable(bool available)
{
    LoadDefaultBtn_->setEnabled(available);
}

// shownWarningTemp is the number in the edit box, while warningTemp and the three thresholds come
// from the fields that saveClicked() and applyState() set.
OptionsState OptionsDialog::state() const
{
    OptionsState s;
    s.fanDetection = readCheck(cbFanDetection_);
    s.fanAutoControl = readCheck(cbFanAutoControl_);
    s.writeProtect = readCheck(cbWriteProtect_);
    s.warningBuzzer = readCheck(cbWarningBuzzer_);
    s.alarmSilence = readCheck(cbAlarmSilence_);
    s.raidAlarm = readCheck(cbRAIDAlarm_);
    s.readFromBoth = readCheck(cbReadFromBoth_);
    s.autoCompare = readCheck(cbAutoCompare_);
    s.rebuildRate = readChoice(rgRebuildRate_);
    s.fuzzyMirrorSize = readChoice(rgFuzzyMirrorSize_);
    s.temperatureVisible = !gbTemperature_->isHidden();
    s.shownWarningTemp = edWarningTemp_->text().toInt();
    s.warningTemp = warningTemp_;
    s.thresholdA = thresholdA_;
    s.thresholdB = thresholdB_;
    s.thresholdC = thresholdC_;
    return s;
}

// The edit box text is written only when the temperature box is to be visible, so a hidden box
// keeps the number it last showed.
void OptionsDialog::applyState(const OptionsState& s)
{
    writeCheck(cbFanDetection_, s.fanDetection);
    writeCheck(cbFanAutoControl_, s.fanAutoControl);
    writeCheck(cbWriteProtect_, s.writeProtect);
    writeCheck(cbWarningBuzzer_, s.warningBuzzer);
    writeCheck(cbAlarmSilence_, s.alarmSilence);
    writeCheck(cbRAIDAlarm_, s.raidAlarm);
    writeCheck(cbReadFromBoth_, s.readFromBoth);
    writeCheck(cbAutoCompare_, s.autoCompare);
    writeChoice(rgRebuildRate_, s.rebuildRate);
    writeChoice(rgFuzzyMirrorSize_, s.fuzzyMirrorSize);
    gbTemperature_->setVisible(s.temperatureVisible);
    if (s.temperatureVisible)
        edWarningTemp_->setText(QString::number(s.shownWarningTemp));
    warningTemp_ = s.warningTemp;
    thresholdA_ = s.thresholdA;
    thresholdB_ = s.thresholdB;
    thresholdC_ = s.thresholdC;
}

// Starts from the controls' present state, so whatever th::recordToDialog leaves untouched is
// written back unchanged, then pushes the result into the widgets.
void OptionsDialog::recordToDialog(const ConfigRecord& record)
{
    OptionsState s = state();
    th::recordToDialog(record, s);
    applyState(s);
}

// Writes into currentRecord_ in place, building on the record last given by setCurrentRecord();
// the returned reference is that field.
const ConfigRecord& OptionsDialog::dialogToRecord()
{
    th::dialogToRecord(state(), currentRecord_);
    return currentRecord_;
}

// Runs on every show: the fuzzy mirror size group is hidden each time, and OK starts disabled, so
// Cancel on an unchanged dialog closes without asking.
void OptionsDialog::showEvent(QShowEvent* event)
{
    rgFuzzyMirrorSize_->hide();
    SaveBtn_->setEnabled(false);
    QDialog::showEvent(event);
}

void OptionsDialog::enableSave()
{
    SaveBtn_->setEnabled(true);
}

// The adjusted temperature integers are stored in the fields before the question is asked, so
// state() and dialogToRecord() see them afterwards; closing is left to closeOnYesNo().
void OptionsDialog::saveClicked()
{
    OptionsState s = state();
    adjustTemperaturesForSave(s);
    warningTemp_ = s.warningTemp;
    thresholdA_ = s.thresholdA;
    thresholdB_ = s.thresholdB;
    thresholdC_ = s.thresholdC;
    closeOnYesNo(*this, prompt_, QStringLiteral("Save the changes to Flash ROM?"),
                 QStringLiteral("Save Config"));
}

// An enabled OK marks unsaved changes; only then is the user asked, and a negative answer keeps
// the dialog open. QDialog::reject() is named explicitly because this class overrides reject() to
// come back here.
void OptionsDialog::cancelClicked()
{
    if (SaveBtn_->isEnabled()
        && !prompt_.confirm(QStringLiteral("Exit without save?"), QStringLiteral("Save Config")))
        return;
    QDialog::reject();
}

// Escape and the window's close button reach reject(), so routing it through cancelClicked() gives
// them the same unsaved-changes question.
void OptionsDialog::reject()
{
    cancelClicked();
}

// Loading the default sets controls by code, which the clicked signals do not report, so OK is
// enabled explicitly; declining the question leaves the controls as they were.
void OptionsDialog::loadDefaultClicked()
{
    if (!prompt_.confirmDefaultNo(QStringLiteral("Load default configuration?"),
                                  QStringLiteral("Load Default")))
        return;
    recordToDialog(defaultRecord_);
    enableSave();
}

} // namespace th
