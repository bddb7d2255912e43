/*
 * Implements the Preference dialog's field rules: the spin-button steps, validation, and the
 * copies between dialog fields and Settings. Every number goes through fieldValue, so non-numeric
 * text counts as 0, and applyFields expects fields that isValid accepted.
 */
#include "settings/preferences.h"

namespace th::preferences {

int fieldValue(const QString& text)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v : 0;
}

// Steps up with the top clamped: "29" gives "30", "30" or "99" gives "30", and "" gives "1".
QString secondsUp(const QString& text)
{
    const int v = fieldValue(text);
    return QString::number(v >= kMaxSeconds ? kMaxSeconds : v + 1);
}

QString secondsDown(const QString& text)
{
    const int v = fieldValue(text);
    // Steps down with the bottom clamped: "4" gives "3", and "3" or "" gives "3".
    return QString::number(v < kMinSeconds + 1 ? kMinSeconds : v - 1);
}

QString hoursUp(const QString& text)
{
    const int v = fieldValue(text);
    return QString::number(v > kMaxHours - 1 ? kMaxHours : v + 1);
}

QString hoursDown(const QString& text)
{
    const int v = fieldValue(text);
    return QString::number(v < kMinHours + 1 ? kMinHours : v - 1);
}

PreferenceFields fieldsFrom(const Settings& settings)
{
    PreferenceFields f;
    f.seconds = QString::number(settings.updateTimer);
    f.hours = QString::number(settings.saveLogHours);
    // Any stored value below 1, such as the 0 that means "off", checks "Disable".
    f.disableSaveLog = settings.saveLogHours < kMinHours;
    f.compareSpeed = settings.compareSpeed;
    f.errorPopup = settings.errorPopup;
    f.showOnStart = settings.showOnStart;
    f.desktopNotify = settings.desktopNotify;
    return f;
}

PreferenceFields defaultFields()
{
    const Settings defaults;
    PreferenceFields f = fieldsFrom(defaults);
    f.disableSaveLog = false;
    return f;
}

bool isValid(const PreferenceFields& fields)
{
    const int seconds = fieldValue(fields.seconds);
    const int hours = fieldValue(fields.hours);
    // The hours text is not checked while Disable is set.
    return seconds >= kMinSeconds && seconds <= kMaxSeconds
           && (fields.disableSaveLog || (hours >= kMinHours && hours <= kMaxHours));
}

void applyFields(const PreferenceFields& fields, Settings& settings)
{
    settings.updateTimer = fieldValue(fields.seconds);
    // Stores 0 for a disabled summary; there is no range check here.
    settings.saveLogHours = fields.disableSaveLog ? 0 : fieldValue(fields.hours);
    settings.compareSpeed = fields.compareSpeed;
    settings.errorPopup = fields.errorPopup;
    settings.showOnStart = fields.showOnStart;
    settings.desktopNotify = fields.desktopNotify;
}

} // namespace th::preferences
