/*
 * Persists Settings and single named values through one QSettings object, either system-scope or a
 * given INI file. loadSettings reads every value through readStoredInteger and shows one warning
 * for missing general values. It then replaces out-of-range numbers with their defaults, and
 * loadProblem_ keeps a description of that load's problem. Every write refuses a file that
 * QSettings could not parse and ends in flush, which keeps the file's mode across the rewrite. The
 * read methods sync first so they see changes made outside this object.
 */
#include "settings/settings_store.h"

#include "common/private_file.h"
#include "common/prompt.h"
#include "settings/preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <array>
#include <limits>
#include <utility>

namespace th {

namespace {

// A DWORD read into a signed 32-bit field: 0xFFFFFFFF is -1, as the stored
// value always meant. Anything outside 32 bits is not an integer value.
constexpr qint64 kLowest = std::numeric_limits<std::int32_t>::min();
// Values above INT32_MAX still fit: "2147483648" becomes -2147483648, while "4294967296" is
// WrongType.
constexpr qint64 kHighest = std::numeric_limits<std::uint32_t>::max();

// The event filter's values in the order they are stored.
constexpr std::array<std::pair<const char*, bool NotifyFilter::*>, 6> kFilterValues = {{
    {setting::kFailNotify, &NotifyFilter::failNotify},
    {setting::kRemoveNotify, &NotifyFilter::removeNotify},
    {setting::kInsertNotify, &NotifyFilter::insertNotify},
    {setting::kFanNotify, &NotifyFilter::fanNotify},
    {setting::kOverHeatNotify, &NotifyFilter::overHeatNotify},
    {setting::kRebuildNotify, &NotifyFilter::rebuildNotify},
}};

// An out-of-range value is replaced, not clamped: UpdateTimer 45 becomes the default 10, not 30.
int rangeChecked(int value, int lowest, int highest, int fallback)
{
    return value < lowest || value > highest ? fallback : value;
}

} // namespace

SettingsStore::SettingsStore()
    : settings_(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::SystemScope,
                                            QString::fromLatin1(kSettingsOrganization),
                                            QString::fromLatin1(kSettingsApplication)))
{
}

SettingsStore::SettingsStore(const QString& iniFile)
    : settings_(std::make_unique<QSettings>(iniFile, QSettings::IniFormat))
{
}

SettingsStore::~SettingsStore() = default;

// The --settings file wins, then $TWINHARBOR_SETTINGS, then the system-scope store; an empty text
// counts as not given.
std::unique_ptr<SettingsStore> SettingsStore::forProgram(const QString& commandLineFile)
{
    if (!commandLineFile.isEmpty())
        return std::make_unique<SettingsStore>(commandLineFile);
    const QString fromEnvironment = qEnvironmentVariable(kSettingsEnvironment);
    if (!fromEnvironment.isEmpty())
        return std::make_unique<SettingsStore>(fromEnvironment);
    return std::make_unique<SettingsStore>();
}

QString SettingsStore::fileName() const
{
    return settings_->fileName();
}

// Missing means no such value; WrongType means the value exists but is not a whole decimal number
// within 32 bits. value is written only on Value.
SettingsStore::Read SettingsStore::readStoredInteger(const char* name, std::int32_t& value) const
{
    const QVariant v = settings_->value(QLatin1StringView(name));
    if (!v.isValid())
        return Read::Missing;
    bool ok = false;
    qint64 n = 0;
    switch (v.typeId()) {
    case QMetaType::QString:
        // Text is parsed as decimal after trimming: " 12 " gives 12, while "0x10" or "12abc" fail.
        n = v.toString().trimmed().toLongLong(&ok, 10);
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        n = v.toLongLong(&ok);
        break;
    default: // bytes, lists, anything else a hand-edited file may hold
        break;
    }
    if (!ok || n < kLowest || n > kHighest)
        return Read::WrongType;
    // Going through uint32 turns values above INT32_MAX into the negative int the signed field
    // holds.
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
    return Read::Value;
}

void SettingsStore::loadSettings(Settings& settings, Prompt& prompt)
{
    settings_->sync(); // read again: the file may have been edited since (SIGHUP)
    const Settings defaults;
    QStringList missing;
    // A missing value and one of the wrong type both enter missing and take the fallback, so a
    // hand-edited "UpdateTimer=abc" also raises the warning.
    auto general = [&](const char* name, std::int32_t fallback) {
        std::int32_t v = 0;
        if (readStoredInteger(name, v) == Read::Value)
            return v;
        missing << QString::fromLatin1(name);
        return fallback;
    };
    settings.updateTimer = general(setting::kUpdateTimer, defaults.updateTimer);
    settings.saveLogHours = general(setting::kSaveLogHours, defaults.saveLogHours);
    settings.compareSpeed = general(setting::kCompareSpeed, defaults.compareSpeed);
    // The bool defaults pass as 0 or 1, and any nonzero stored value reads as true.
    settings.errorPopup = general(setting::kErrorPopup, defaults.errorPopup) != 0;
    settings.showOnStart = general(setting::kShowOnStart, defaults.showOnStart) != 0;

    // Cleared on every load, so loadProblem reports only the latest one.
    loadProblem_.clear();
    // A parse error raises the warning even when every name was found; however many are missing,
    // the prompt is shown once.
    if (!missing.isEmpty() || settings_->status() == QSettings::FormatError) {
        loadProblem_ = describeLoadProblem(missing);
        prompt.ask(QStringLiteral("Registry key not found! Default value instead!"),
                   QStringLiteral("Registry not found"), PromptIcon::Warning, PromptButtons::Ok);
    }

    using namespace preferences;
    // Range checks come after the warning, so an out-of-range value is replaced silently and never
    // listed.
    settings.updateTimer =
        rangeChecked(settings.updateTimer, kMinSeconds, kMaxSeconds, defaults.updateTimer);
    // 0 turns the periodic summary off.
    settings.saveLogHours =
        rangeChecked(settings.saveLogHours, 0, kMaxHours, defaults.saveLogHours);
    settings.compareSpeed = rangeChecked(settings.compareSpeed, kMinCompareSpeed, kMaxCompareSpeed,
                                         defaults.compareSpeed);

    // Unlike general, a missing or wrong-type flag falls back without entering missing, so it
    // never raises the warning.
    auto flag = [&](const char* name, bool fallback) {
        std::int32_t v = 0;
        return readStoredInteger(name, v) == Read::Value ? v != 0 : fallback;
    };
    settings.enableMailNotify = flag(setting::kEnableMailNotify, defaults.enableMailNotify);
    // Walks the same table that saveSettings uses, so each filter flag is read under the name it
    // is saved under.
    for (const auto& [name, field] : kFilterValues)
        settings.notifyFilter().*field = flag(name, defaults.notifyFilter().*field);
    settings.smtpNeedsAuth = flag(setting::kSmtpNeedsAuth, defaults.smtpNeedsAuth);
    settings.desktopNotify = flag(setting::kDesktopNotify, defaults.desktopNotify);
}

QString SettingsStore::describeLoadProblem(const QStringList& missing) const
{
    const QString path = settings_->fileName();
    const QFileInfo file(path);
    QString what;
    // The first matching cause is reported: missing file, then unreadable, then unparsable; names
    // are listed only when the file itself is fine, e.g. "settings file /etc/x.ini has no usable
    // UpdateTimer, CompareSpeed: defaults used".
    if (!file.exists())
        what = QStringLiteral("does not exist");
    else if (!file.isReadable() || settings_->status() == QSettings::AccessError)
        what = QStringLiteral("cannot be read (permission denied)");
    else if (settings_->status() == QSettings::FormatError)
        what = QStringLiteral("cannot be parsed");
    else
        what = QStringLiteral("has no usable %1").arg(missing.join(QStringLiteral(", ")));
    return QStringLiteral("settings file %1 %2: defaults used").arg(path, what);
}

SettingsStore::Status SettingsStore::flush()
{
    // The file holds the enciphered SMTP password: a new file is private,
    // and a save (which replaces the file) keeps its mode and group.
    const QString path = settings_->fileName();
    QDir().mkpath(QFileInfo(path).absolutePath()); // as the save itself would
    const auto access = preparePrivateFile(path, privateFileAccess());
    settings_->sync();
    // Mode and group are restored only after a successful sync; a failed restore reports
    // AccessError even though the values were written.
    if (access && settings_->status() == QSettings::NoError && !restoreFileAccess(path, *access))
        return Status::AccessError;
    // Each QSettings status maps to its own Status; any other value falls through to AccessError.
    switch (settings_->status()) {
    case QSettings::NoError:
        return Status::Ok;
    case QSettings::AccessError:
        return Status::AccessError;
    case QSettings::FormatError:
        return Status::FormatError;
    }
    return Status::AccessError;
}

SettingsStore::Status SettingsStore::saveSettings(const Settings& settings)
{
    // A file QSettings could not parse would be rewritten from the little it
    // understood; leave it for the user to repair instead.
    if (settings_->status() == QSettings::FormatError)
        return Status::FormatError;
    // Booleans are written as the integers 1 or 0, which readStoredInteger reads back as Value.
    auto put = [&](const char* name, std::int32_t value) {
        settings_->setValue(QLatin1StringView(name), value);
    };
    put(setting::kUpdateTimer, settings.updateTimer);
    put(setting::kSaveLogHours, settings.saveLogHours);
    put(setting::kCompareSpeed, settings.compareSpeed);
    put(setting::kErrorPopup, settings.errorPopup ? 1 : 0);
    put(setting::kShowOnStart, settings.showOnStart ? 1 : 0);
    put(setting::kEnableMailNotify, settings.enableMailNotify ? 1 : 0);
    for (const auto& [name, field] : kFilterValues)
        put(name, settings.notifyFilter().*field ? 1 : 0);
    put(setting::kSmtpNeedsAuth, settings.smtpNeedsAuth ? 1 : 0);
    put(setting::kDesktopNotify, settings.desktopNotify ? 1 : 0);
    return flush();
}

bool SettingsStore::contains(const char* name)
{
    // Syncs before the lookup, so a value that another process wrote since then is seen.
    settings_->sync();
    return settings_->contains(QLatin1StringView(name));
}

std::optional<QString> SettingsStore::readString(const char* name)
{
    settings_->sync(); // another process (or dialog) may have changed it
    const QVariant v = settings_->value(QLatin1StringView(name));
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

Result<std::optional<std::int32_t>> SettingsStore::readInteger(const char* name)
{
    settings_->sync();
    std::int32_t value = 0;
    // Three outcomes: a number; nullopt when the value is absent; or an error such as "SmtpPort in
    // /etc/x.ini is not a number" when it is present but unusable.
    switch (readStoredInteger(name, value)) {
    case Read::Value:
        return std::optional<std::int32_t>(value);
    case Read::Missing:
        return std::optional<std::int32_t>();
    case Read::WrongType:
        break;
    }
    return Result<std::optional<std::int32_t>>::failure(
        QStringLiteral("%1 in %2 is not a number").arg(QLatin1String(name), fileName()));
}

SettingsStore::Status SettingsStore::writeInteger(const char* name, std::int32_t value)
{
    // As in saveSettings, a store whose file failed to parse is left untouched, and each single
    // write flushes at once.
    if (settings_->status() == QSettings::FormatError)
        return Status::FormatError;
    settings_->setValue(QLatin1StringView(name), value);
    return flush();
}

std::optional<QByteArray> SettingsStore::readBinary(const char* name)
{
    settings_->sync();
    const QVariant v = settings_->value(QLatin1StringView(name));
    // Only a byte-array value counts; a value stored as text reads as nullopt.
    if (v.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return v.toByteArray();
}

SettingsStore::Status SettingsStore::writeString(const char* name, const QString& value)
{
    if (settings_->status() == QSettings::FormatError)
        return Status::FormatError;
    settings_->setValue(QLatin1StringView(name), value);
    return flush();
}

SettingsStore::Status SettingsStore::writeBinary(const char* name, const QByteArray& value)
{
    if (settings_->status() == QSettings::FormatError)
        return Status::FormatError;
    settings_->setValue(QLatin1StringView(name), value);
    return flush();
}

} // namespace th
