/*
 * Builds the three modal maintenance dialogs and their local checks; the controller fills, shows
 * and reads them. ChangeModeDialog records both radio selections when shown, refuses OK when the
 * mode is unchanged, and restores the primary-disk choice on any rejection. ChangeSizeDialog
 * passes its texts to checkNewSize. A mouse press on OK, caught by an event filter, sets shrink
 * permission from the Ctrl key before validating. SelectDiskDialog keeps OK disabled until a disk
 * is clicked, unless its choice list is hidden.
 */
#include "maintenance/ui/array_dialogs.h"

#include "common/prompt.h"
#include "maintenance/maintenance_operations.h"
#include "maintenance/maintenance_rules.h"
#include "maintenance/ui/dialog_parts.h"
#include "maintenance/ui/radio_group.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace th {

namespace {

// The stretch pushes both buttons to the right; the returned layout is owned by whichever layout
// adds it.
QHBoxLayout* buttonRow(QPushButton* ok, QPushButton* cancel)
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

// Prompt captions. The shrink prompts use kChangeMirrorSize, while the window itself keeps the
// extend title.
const QString kChangeMode = QStringLiteral("Change Mode");
const QString kExtendMirrorSize = QStringLiteral("Extend Mirror Size");
const QString kChangeMirrorSize = QStringLiteral("Change Mirror Size");

} // namespace

// ---- ChangeModeDialog ---------------------------------------------------------

ChangeModeDialog::ChangeModeDialog(Prompt& prompt, QWidget* parent)
    : QDialog(parent),
      prompt_(prompt)
{
    setObjectName(QStringLiteral("ChangeModeDlg"));
    setWindowTitle(QStringLiteral("Change RAID Mode"));
    // Created with no items; the mode list is set before each run through rgRaidMode().setItems.
    rgRaidMode_ = makeRadioGroup(this, "rgRaidMode", QStringLiteral("Select RAID Mode"), {});
    rgPrimaryDisk_ =
        makeRadioGroup(this, "rgPrimaryDisk", QStringLiteral("Select Primary Disk"),
                       {QStringLiteral("HDD1 as primary"), QStringLiteral("HDD2 as primary")});
    rgPrimaryDisk_->setItemIndex(0);
    okButton_ = makeDialogButton(this, "OKBtn", QStringLiteral("OK"));
    // Enter triggers OK as the explicit default, while makeDialogButton has turned off
    // auto-default on every button.
    okButton_->setDefault(true);
    cancelButton_ = makeDialogButton(this, "CancelBtn", QStringLiteral("Cancel"));
    auto* groups = new QHBoxLayout;
    groups->addWidget(rgRaidMode_);
    groups->addWidget(rgPrimaryDisk_);
    auto* main = new QVBoxLayout(this);
    main->addLayout(groups);
    main->addLayout(buttonRow(okButton_, cancelButton_));
    connect(okButton_, &QPushButton::clicked, this, &ChangeModeDialog::okClicked);
    connect(cancelButton_, &QPushButton::clicked, this, &ChangeModeDialog::reject);
}

void ChangeModeDialog::showEvent(QShowEvent* event)
{
    // Records the selections as shown. okClicked compares the mode with shownMode_, and reject
    // restores shownPrimary_.
    shownMode_ = rgRaidMode_->itemIndex();
    shownPrimary_ = rgPrimaryDisk_->itemIndex();
    QDialog::showEvent(event);
}

void ChangeModeDialog::okClicked()
{
    // Choosing the mode already shown is treated as a cancel: warning first, then the overridden
    // reject.
    if (rgRaidMode_->itemIndex() == shownMode_) {
        prompt_.ask(QStringLiteral("You did not change the RAID mode!"), kChangeMode,
                    PromptIcon::Warning, PromptButtons::Ok);
        reject();
        return;
    }
    // A declined confirmation leaves the dialog open for another choice.
    if (prompt_.confirm(maintenance::kChangeModeQuestion, kChangeMode))
        done(QDialog::Accepted);
}

void ChangeModeDialog::reject()
{
    // Escape, Cancel and the unchanged-mode path all come here, so a primary disk chosen but not
    // confirmed does not carry into the next showing.
    rgPrimaryDisk_->setItemIndex(shownPrimary_);
    QDialog::reject();
}

// ---- ChangeSizeDialog ---------------------------------------------------------

ChangeSizeDialog::ChangeSizeDialog(Prompt& prompt, QWidget* parent)
    : QDialog(parent),
      prompt_(prompt)
{
    setObjectName(QStringLiteral("ChangeSizeDlg"));
    setWindowTitle(QStringLiteral("Extend Mirror Size"));
    stCurrentSize_ = new QLabel(this);
    stCurrentSize_->setObjectName(QStringLiteral("stCurrentSize"));
    stMaxSize_ = new QLabel(this);
    stMaxSize_->setObjectName(QStringLiteral("stMaxSize"));
    edNewSize_ = new QLineEdit(QStringLiteral("0"), this);
    edNewSize_->setObjectName(QStringLiteral("edNewSize"));
    constexpr int kMaxDigits = 9; // keeps every accepted size within 32 bits
    // Nine digits allow at most 999999999, below 4294967295, so the controller's toUInt of this
    // text cannot overflow.
    edNewSize_->setMaxLength(kMaxDigits);
    // Digits only, typed or pasted.
    edNewSize_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edNewSize_));
    maxButton_ = makeDialogButton(this, "MaxButton", QStringLiteral("Set &maximum"));
    okButton_ = makeDialogButton(this, "OKBtn", QStringLiteral("OK"));
    okButton_->setDefault(true);
    cancelButton_ = makeDialogButton(this, "CancelBtn", QStringLiteral("Cancel"));

    auto* title = new QLabel(QStringLiteral("Extend mirror size"), this);
    auto* newLabel = new QLabel(QStringLiteral("&Set new mirror size:"), this);
    newLabel->setBuddy(edNewSize_);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Current mirror size:"), this), 0, 0);
    grid->addWidget(stCurrentSize_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("MB"), this), 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Maximum mirror size:"), this), 1, 0);
    grid->addWidget(stMaxSize_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("MB"), this), 1, 2);
    grid->addWidget(newLabel, 2, 0);
    grid->addWidget(edNewSize_, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("MB"), this), 2, 2);
    grid->addWidget(maxButton_, 2, 3);
    auto* main = new QVBoxLayout(this);
    main->addWidget(title);
    main->addLayout(grid);
    main->addLayout(buttonRow(okButton_, cancelButton_));

    connect(maxButton_, &QPushButton::clicked, this,
            [this] { edNewSize_->setText(stMaxSize_->text()); });
    // Keyboard activation also validates, using whatever shrinkAllowed_ last held: false after
    // showEvent, or the value from the latest mouse press.
    connect(okButton_, &QPushButton::clicked, this, &ChangeSizeDialog::validate);
    connect(cancelButton_, &QPushButton::clicked, this, &ChangeSizeDialog::reject);
    okButton_->installEventFilter(this);
}

void ChangeSizeDialog::setSizes(const QString& current, const QString& maximum)
{
    stCurrentSize_->setText(current);
    // The edit starts equal to the current size, so OK without an edit yields Unchanged.
    edNewSize_->setText(current);
    stMaxSize_->setText(maximum);
}

QString ChangeSizeDialog::currentSizeText() const
{
    return stCurrentSize_->text();
}

QString ChangeSizeDialog::newSizeText() const
{
    return edNewSize_->text();
}

void ChangeSizeDialog::showEvent(QShowEvent* event)
{
    // Reset on every showing, so permission from an earlier Ctrl-click never carries over.
    shrinkAllowed_ = false;
    QDialog::showEvent(event);
    edNewSize_->setFocus();
}

bool ChangeSizeDialog::eventFilter(QObject* watched, QEvent* event)
{
    // A mouse press decides the shrink permission and validates at once; the
    // press is consumed so that no click follows and validates a second time.
    if (watched == okButton_ && event->type() == QEvent::MouseButtonPress
        && okButton_->isEnabled()) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Each press sets the flag afresh: Ctrl held allows a shrink, a plain press does not.
        shrinkAllowed_ = mouse->modifiers().testFlag(Qt::ControlModifier);
        validate();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void ChangeSizeDialog::validate()
{
    const QString current = stCurrentSize_->text();
    const QString wanted = edNewSize_->text();
    const SizeCheck check = checkNewSize(wanted, current, stMaxSize_->text(), shrinkAllowed_);
    switch (check) {
    // These show an error and return with the dialog still open, so the size can be corrected.
    case SizeCheck::Empty:
    case SizeCheck::TooLarge:
    case SizeCheck::ShrinkRefused: {
        const auto refusal = maintenance::sizeCheckRefusal(check);
        prompt_.error(refusal->text, refusal->caption);
        return;
    }
    // Closes as rejected, so the controller issues no command.
    case SizeCheck::Unchanged:
        prompt_.information(maintenance::kNothingChanged, kExtendMirrorSize);
        done(QDialog::Rejected);
        return;
    case SizeCheck::Extend:
        closeOnYesNo(*this, prompt_, maintenance::kExtendQuestion, kExtendMirrorSize);
        return;
    // Two confirmations are needed. Declining either keeps the dialog open; only a Yes to the
    // second accepts.
    case SizeCheck::Shrink:
        if (!prompt_.confirm(maintenance::kShrinkWarning, kChangeMirrorSize))
            return;
        if (prompt_.confirm(maintenance::shrinkQuestion(current, wanted), kChangeMirrorSize))
            done(QDialog::Accepted);
        return;
    }
}

// ---- SelectDiskDialog ---------------------------------------------------------

SelectDiskDialog::SelectDiskDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("SelectDiskDlg"));
    // The placeholder text is replaced by the controller before each run.
    lbTitleText_ = new QLabel(QStringLiteral("lbTitleText"), this);
    lbTitleText_->setObjectName(QStringLiteral("lbTitleText"));
    choices_ =
        makeRadioGroup(this, "RadioGroup1", QString(),
                       {QStringLiteral("HDD1 as primary."), QStringLiteral("HDD2 as primary.")});
    cbContinueScan_ = new QCheckBox(QStringLiteral("Continue if bad sectors found."), this);
    cbContinueScan_->setObjectName(QStringLiteral("cbContinueScan"));
    // Shown only for a scan; when hidden, continueScanOnBadSector reads false.
    cbContinueScan_->hide();
    okButton_ = makeDialogButton(this, "OKBtn", QStringLiteral("OK"));
    okButton_->setDefault(true);
    // Disabled until an item is clicked; showEvent re-applies this on every showing.
    okButton_->setEnabled(false);
    cancelButton_ = makeDialogButton(this, "CancelBtn", QStringLiteral("Cancel"));
    auto* main = new QVBoxLayout(this);
    main->addWidget(lbTitleText_);
    main->addWidget(choices_);
    main->addWidget(cbContinueScan_);
    main->addLayout(buttonRow(okButton_, cancelButton_));

    connect(choices_, &RadioGroup::itemClicked, this,
            [this](int index) { okButton_->setEnabled(index == 0 || index == 1); });
    connect(okButton_, &QPushButton::clicked, this, &SelectDiskDialog::accept);
    connect(cancelButton_, &QPushButton::clicked, this, &SelectDiskDialog::reject);
}

void SelectDiskDialog::showEvent(QShowEvent* event)
{
    // With the choices hidden there is one disk and nothing to choose, so OK starts enabled;
    // otherwise it waits for a click.
    okButton_->setEnabled(choices_->isHidden());
    cbContinueScan_->setChecked(false);
    QDialog::showEvent(event);
}

} // namespace th
