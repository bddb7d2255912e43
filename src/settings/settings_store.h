#pragma once

#include "common/result.h"
#include "settings/settings.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace th {

class Prompt;

/// Value names in the store, exactly as the program has always named them.
namespace setting {
inline constexpr char kUpdateTimer[] = "UpdateTimer";
inline constexpr char kSaveLogHours[] = "SaveLogHours";
inline constexpr char kCompareSpeed[] = "CompareSpeed";
inline constexpr char kErrorPopup[] = "ErrorPopup";
inline constexpr char kShowOnStart[] = "ShowOnStart";
inline constexpr char kEnableMailNotify[] = "EnableMailNotify";
inline constexpr char kFailNotify[] = "FailNotify";
inline constexpr char kRemoveNotify[] = "RemoveNotify";
inline constexpr char kInsertNotify[] = "InsertNotify";
inline constexpr char kFanNotify[] = "FanNotify";
inline constexpr char kOverHeatNotify[] = "OverHeatNotify";
inline constexpr char kRebuildNotify[] = "RebuildNotify";
inline constexpr char kSmtpNeedsAuth[] = "SmtpNeedsAuth";
inline constexpr char kDesktopNotify[] = "DesktopNotify";
// Never held in memory: read from the store each time.
inline constexpr char kSmtpServer[] = "SMTPServer";
inline constexpr char kSmtpUserId[] = "SMTPUserID";
inline constexpr char kSmtpSender[] = "SMTPSender";
inline constexpr char kSmtpUsername[] = "SmtpUsername";
inline constexpr char kSmtpPassword[] = "SmtpPassword"; ///< binary
inline constexpr char kSmtpPort[] = "SmtpPort";         ///< integer, 25 when missing
inline constexpr char kSmtpSecurity[] = "SmtpSecurity"; ///< 0 none, 1 STARTTLS, 2 TLS
inline constexpr char kSmtpCaFile[] = "SmtpCaFile";     ///< extra CA certificates (PEM)
} // namespace setting

/// Organization and application of the system-scope store.
inline constexpr char kSettingsOrganization[] = "ORBEX";
inline constexpr char kSettingsApplication[] = "Twin Harbor Utility";
/// Environment variable naming an INI file to use instead.
inline constexpr char kSettingsEnvironment[] = "TWINHARBOR_SETTINGS";

/// The persisted preferences: QSettings in system scope, or an INI file.
/// Integers are stored as integers (booleans 0/1), strings as text, binary
/// values as bytes. A value of the wrong type (text where an integer
/// belongs, a string where bytes belong) is treated as missing.
class SettingsStore {
public:
    /// The system-scope store (organization ORBEX, "Twin Harbor Utility").
    SettingsStore();
    /// An INI file store (created when first saved).
    explicit SettingsStore(const QString& iniFile);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    /// The store the program uses: the --settings file when given, else
    /// $TWINHARBOR_SETTINGS when set, else the system-scope store.
    static std::unique_ptr<SettingsStore> forProgram(const QString& commandLineFile = {});

    /// Fills all fourteen values. A missing or unreadable general value
    /// (UpdateTimer, SaveLogHours, CompareSpeed, ErrorPopup, ShowOnStart)
    /// takes its default and one warning is shown ("Registry key not found!
    /// Default value instead!", caption "Registry not found"); out-of-range
    /// integers silently take their defaults; mail and desktop notification
    /// flags default silently.
    void loadSettings(Settings& settings, Prompt& prompt);

    /// After loadSettings showed its warning: one line saying which file was
    /// read and what was missing or unreadable; empty when nothing was.
    [[nodiscard]] QString loadProblem() const { return loadProblem_; }

    enum class Status { Ok, AccessError, FormatError };
    /// Writes the fourteen integer and boolean values and flushes them.
    /// A store whose file could not be parsed is never written over.
    Status saveSettings(const Settings& settings);

    /// Whether the value exists at all, of whatever type.
    [[nodiscard]] bool contains(const char* name);
    /// A string value read afresh from the store; nullopt when missing or
    /// not a string.
    [[nodiscard]] std::optional<QString> readString(const char* name);
    /// An integer value read afresh: nullopt when missing, an error when it
    /// holds something else than a 32-bit integer.
    [[nodiscard]] Result<std::optional<std::int32_t>> readInteger(const char* name);
    Status writeInteger(const char* name, std::int32_t value);
    /// A binary value read afresh; nullopt when missing or not binary.
    [[nodiscard]] std::optional<QByteArray> readBinary(const char* name);
    Status writeString(const char* name, const QString& value);
    Status writeBinary(const char* name, const QByteArray& value);

    /// Where the values live (the INI or configuration file).
    [[nodiscard]] QString fileName() const;

private:
    enum class Read { Value, Missing, WrongType };
    Read readStoredInteger(const char* name, std::int32_t& value) const;
    Status flush();
    [[nodiscard]] QString describeLoadProblem(const QStringList& missing) const;

    std::unique_ptr<QSettings> settings_;
    QString loadProblem_;
};

} // namespace th
