/*
 * Checks the widget-free logic behind the dialog: the four spin step functions on raw text,
 * isValid on a PreferenceFields, and the conversions fieldsFrom, applyFields and defaultFields
 * between Settings and those fields.
 */
#include "settings/preferences.h"

#include <gtest/gtest.h>

namespace th::preferences {
namespace {

TEST(PreferenceSpin, FollowsTheBoundsFromAnyStartingText)
{
    struct Case {
        QString (*spin)(const QString&);
        const char* name;
        const char* from;
        const char* to;
    };
    // Seconds run from 3 to 30 and hours from 1 to 24. Going up clamps at the top, so "99" gives
    // "30". Going down from below the bottom gives the bottom, so seconds "2" give "3". From above
    // the top it only steps, so "99" gives "98".
    const Case cases[] = {
        {secondsUp, "seconds up", "", "1"}, // empty counts as 0; OK refuses it later
        {secondsUp, "seconds up", "10", "11"},     {secondsUp, "seconds up", "29", "30"},
        {secondsUp, "seconds up", "30", "30"},     {secondsUp, "seconds up", "99", "30"},
        {secondsDown, "seconds down", "", "3"},    {secondsDown, "seconds down", "2", "3"},
        {secondsDown, "seconds down", "4", "3"},   {secondsDown, "seconds down", "5", "4"},
        {secondsDown, "seconds down", "99", "98"}, {hoursUp, "hours up", "", "1"},
        {hoursUp, "hours up", "23", "24"},         {hoursUp, "hours up", "24", "24"},
        {hoursUp, "hours up", "50", "24"},         {hoursDown, "hours down", "", "1"},
        {hoursDown, "hours down", "0", "1"},       {hoursDown, "hours down", "2", "1"},
        {hoursDown, "hours down", "12", "11"},
    };
    // Compared as std::string so that a failure prints the text.
    for (const auto& c : cases)
        EXPECT_EQ(c.to, c.spin(c.from).toStdString()) << c.name << " from \"" << c.from << "\"";
}

TEST(PreferenceValidation, SecondsAndHoursWithinBoundsOrHoursDisabled)
{
    struct Case {
        const char* seconds;
        const char* hours;
        bool disable;
        bool valid;
    };
    // Valid means seconds within 3 to 30 and, unless Disable is set, hours within 1 to 24. An
    // empty text is out of range. Disable waives only the hours check, so "2" with Disable still
    // fails.
    const Case cases[] = {
        {"3", "1", false, true},    {"30", "24", false, true}, {"2", "12", false, false},
        {"31", "12", false, false}, {"10", "0", false, false}, {"10", "25", false, false},
        {"10", "0", true, true},    {"10", "", true, true},    {"", "12", false, false},
        {"2", "", true, false},     {"10", "", false, false},
    };
    for (const auto& c : cases) {
        PreferenceFields f;
        f.seconds = c.seconds;
        f.hours = c.hours;
        f.disableSaveLog = c.disable;
        EXPECT_EQ(c.valid, isValid(f)) << c.seconds << "/" << c.hours << "/" << c.disable;
    }
}

TEST(PreferenceFields, FillAndApply)
{
    Settings s;
    s.updateTimer = 5;
    s.saveLogHours = 0;
    s.compareSpeed = 3;
    s.errorPopup = false;
    s.showOnStart = true;
    s.desktopNotify = false;
    // Hours 0 in Settings turn into Disable checked.
    PreferenceFields f = fieldsFrom(s);
    EXPECT_EQ("5", f.seconds);
    EXPECT_EQ("0", f.hours); // shown even when disabled
    EXPECT_TRUE(f.disableSaveLog);
    EXPECT_EQ(3, f.compareSpeed);

    f.hours = "7"; // ignored while "Disable" is checked
    Settings applied;
    // While Disable is set, the applied hours are 0 whatever the hours text says; once it is
    // cleared, the text "7" is used.
    applyFields(f, applied);
    EXPECT_EQ(5, applied.updateTimer);
    EXPECT_EQ(0, applied.saveLogHours);
    EXPECT_EQ(3, applied.compareSpeed);
    EXPECT_FALSE(applied.errorPopup);
    EXPECT_TRUE(applied.showOnStart);
    EXPECT_FALSE(applied.desktopNotify);

    f.disableSaveLog = false;
    applyFields(f, applied);
    EXPECT_EQ(7, applied.saveLogHours);

    // These match the dialog's starting values checked in the dialog tests.
    const PreferenceFields d = defaultFields();
    EXPECT_EQ("10", d.seconds);
    EXPECT_EQ("12", d.hours);
    EXPECT_FALSE(d.disableSaveLog);
    EXPECT_EQ(2, d.compareSpeed);
    EXPECT_TRUE(d.errorPopup);
    EXPECT_FALSE(d.showOnStart);
    EXPECT_TRUE(d.desktopNotify);
}

} // namespace
} // namespace th::preferences
