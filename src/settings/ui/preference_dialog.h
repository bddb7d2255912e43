#pragma once

#include "settings/preferences.h"
#include "settings/settings.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;

namespace th {

class Prompt;
class SettingsStore;

/// Two small arrow buttons beside a number field ("up", "down").
class SpinButton : public QWidget {
    Q_OBJECT
public:
    explicit SpinButton(QWidget* parent = nullptr);
    [[nodiscard]] QToolButton* upButton() const { return up_; }
    [[nodiscard]] QToolButton* downButton() const { return down_; }
    /// What assistive technology calls the two arrows.
    void setAccessibleNames(const QString& up, const QString& down);

signals:
    void upClick();
    void downClick();

private:
    QToolButton* up_;
    QToolButton* down_;
};

/// The Preference dialog ("preferenceDialog_"). OK checks the bounds and stays
/// open with "The time value is out of boundary!" when they are not met.
class PreferenceDialog : public QDialog {
    Q_OBJECT
public:
    PreferenceDialog(Prompt& prompt, QWidget* parent = nullptr);

    void setFields(const preferences::PreferenceFields& fields);
    [[nodiscard]] preferences::PreferenceFields fields() const;

    void acceptIfValid();
    void loadDefaults();
    /// Says that the confirmed values could not be written to file.
    void reportSaveFailure(const QString& file, const QString& reason);

private:
    void updateHoursEnabled();

    Prompt& prompt_;
    QLineEdit* edValue_;
    QLineEdit* edHours_;
    SpinButton* spinSeconds_;
    SpinButton* spinHours_;
    QCheckBox* cbDisableSaveLog_;
    QSlider* trackBarCompare_;
    QCheckBox* cbErrorPopup_;
    QCheckBox* cbShowOnStart_;
    QCheckBox* cbDesktopNotify_;
};

/// "&Setup" > "&Preference...": fills the dialog from settings, shows it
/// modally and, when confirmed, applies and saves the values (a save that
/// fails is reported in a box; the values still apply to this run). Returns
/// true when confirmed; the caller then sets the poll interval to
/// settings.updateTimer seconds.
bool showPreferences(PreferenceDialog& dialog, Settings& settings, SettingsStore& store);

} // namespace th
