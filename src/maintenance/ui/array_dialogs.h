#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace th {

class Prompt;
class RadioGroup;

/// "Change RAID Mode": the new mode and the primary disk. OK refuses an
/// unchanged mode and asks for the backup question.
class ChangeModeDialog : public QDialog {
    Q_OBJECT
public:
    explicit ChangeModeDialog(Prompt& prompt, QWidget* parent = nullptr);

    [[nodiscard]] RadioGroup& rgRaidMode() const { return *rgRaidMode_; }
    [[nodiscard]] RadioGroup& rgPrimaryDisk() const { return *rgPrimaryDisk_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void okClicked();
    void reject() override;

    Prompt& prompt_;
    RadioGroup* rgRaidMode_;
    RadioGroup* rgPrimaryDisk_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
    int shownMode_ = -1;
    int shownPrimary_ = 0;
};

/// "Extend Mirror Size": the new size in MB. A Ctrl-click on OK permits a
/// smaller size; Enter never does.
class ChangeSizeDialog : public QDialog {
    Q_OBJECT
public:
    explicit ChangeSizeDialog(Prompt& prompt, QWidget* parent = nullptr);

    void setSizes(const QString& current, const QString& maximum);
    [[nodiscard]] QString currentSizeText() const;
    [[nodiscard]] QString newSizeText() const;
    [[nodiscard]] bool shrinkAllowed() const { return shrinkAllowed_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void validate();

    Prompt& prompt_;
    QLabel* stCurrentSize_;
    QLabel* stMaxSize_;
    QLineEdit* edNewSize_;
    QPushButton* maxButton_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
    bool shrinkAllowed_ = false;
};

/// The disk choice before a compare or a scan. Its "Continue if bad sectors
/// found." box outlives the dialog: the poll reads it while the scan runs.
class SelectDiskDialog : public QDialog {
    Q_OBJECT
public:
    explicit SelectDiskDialog(QWidget* parent = nullptr);

    [[nodiscard]] QLabel& lbTitleText() const { return *lbTitleText_; }
    [[nodiscard]] RadioGroup& choices() const { return *choices_; }
    [[nodiscard]] QCheckBox& cbContinueScan() const { return *cbContinueScan_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* lbTitleText_;
    RadioGroup* choices_;
    QCheckBox* cbContinueScan_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
};

} // namespace th
