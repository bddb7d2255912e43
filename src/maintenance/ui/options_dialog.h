#pragma once

#include "maintenance/config_record.h"

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace th {

class Prompt;
class RadioGroup;

/// "Duplex Guard Setup": edits one configuration record. Holds the current
/// and the default record and the four temperature integers between uses.
class OptionsDialog : public QDialog {
    Q_OBJECT
public:
    explicit OptionsDialog(Prompt& prompt, QWidget* parent = nullptr);

    /// Control visibility before the dialog opens; mirror shows the
    /// mirror-only settings.
    void prepareVisibility(bool mirror);

    void setDefaultRecord(const ConfigRecord& record) { defaultRecord_ = record; }
    void setCurrentRecord(const ConfigRecord& record) { currentRecord_ = record; }
    [[nodiscard]] const ConfigRecord& currentRecord() const { return currentRecord_; }
    /// Load Default is offered only when the default record could be read.
    void setDefaultAvailable(bool available);

    void recordToDialog(const ConfigRecord& record);
    /// Writes the controls into the current record and returns it.
    const ConfigRecord& dialogToRecord();

    /// The controls as data.
    [[nodiscard]] OptionsState state() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyState(const OptionsState& state);
    void enableSave();
    void saveClicked();
    void cancelClicked();
    void loadDefaultClicked();
    void reject() override;

    Prompt& prompt_;
    ConfigRecord currentRecord_{};
    ConfigRecord defaultRecord_{};
    int warningTemp_ = 0, thresholdA_ = 0, thresholdB_ = 0, thresholdC_ = 0;

    QCheckBox *cbFanDetection_, *cbFanAutoControl_, *cbWriteProtect_, *cbWarningBuzzer_,
        *cbAlarmSilence_, *cbRAIDAlarm_, *cbReadFromBoth_, *cbAutoCompare_;
    RadioGroup *rgScsiSpeed_, *rgIdeSpeed_, *rgRebuildRate_, *rgFuzzyMirrorSize_;
    QGroupBox* gbTemperature_;
    QLineEdit* edWarningTemp_;
    QPushButton *btnTempUp_, *btnTempDown_;
    QLabel* lbWarningTempF_;
    QPushButton *SaveBtn_, *cancelButton_, *LoadDefaultBtn_;
};

} // namespace th
