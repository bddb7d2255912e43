#pragma once

#include "settings/settings.h"

#include <QString>

// The rules of the Preference dialog as plain functions of the field texts,
// so the dialog only wires them to its controls.
namespace th::preferences {

inline constexpr int kMinSeconds = 3;
inline constexpr int kMaxSeconds = 30;
inline constexpr int kMinHours = 1;
inline constexpr int kMaxHours = 24;
inline constexpr int kMinCompareSpeed = 1; ///< "Fast"
inline constexpr int kMaxCompareSpeed = 3; ///< "Slow"
inline constexpr int kFieldLength = 2;     ///< digits per number field

inline constexpr char kCaption[] = "Preference";
inline constexpr char kOutOfBoundary[] = "The time value is out of boundary!";

/// A number field as an integer; empty (or anything that is not digits) is 0.
[[nodiscard]] int fieldValue(const QString& text);

/// The spin buttons' new field texts.
[[nodiscard]] QString secondsUp(const QString& text);
[[nodiscard]] QString secondsDown(const QString& text);
[[nodiscard]] QString hoursUp(const QString& text);
[[nodiscard]] QString hoursDown(const QString& text);

/// What the dialog's controls hold.
struct PreferenceFields {
    QString seconds;
    QString hours;
    bool disableSaveLog = false;
    int compareSpeed = 2;
    bool errorPopup = true;
    bool showOnStart = false;
    bool desktopNotify = true;
};

/// The controls filled from the settings ("Disable" checked when hours < 1).
[[nodiscard]] PreferenceFields fieldsFrom(const Settings& settings);
/// What "Load Default" puts into the controls.
[[nodiscard]] PreferenceFields defaultFields();
/// 3..30 seconds, and 1..24 hours unless "Disable" is checked.
[[nodiscard]] bool isValid(const PreferenceFields& fields);
/// Copies valid fields into the settings (hours 0 when disabled).
void applyFields(const PreferenceFields& fields, Settings& settings);

} // namespace th::preferences
