// The settings file: arbitrary INI text read through the store's typed
// reader (the integers and flags with their ranges, the mail texts, the
// stored password, deciphered as the mail setup does).
#include "fuzz_support.h"
#include "notify/password_cipher.h"
#include "settings/settings_store.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString path = th::fuzz::writeScratchFile(QStringLiteral("settings.ini"), data, size);
    th::fuzz::NullPrompt prompt;
    th::SettingsStore store(path);
    th::Settings settings;
    store.loadSettings(settings, prompt);
    if (settings.updateTimer < 3 || settings.updateTimer > 30)
        std::abort(); // the poll interval keeps its range whatever the file says
    for (const char* name : {th::setting::kSmtpServer, th::setting::kSmtpUserId,
                             th::setting::kSmtpSender, th::setting::kSmtpUsername})
        (void)store.readString(name);
    if (const auto stored = store.readBinary(th::setting::kSmtpPassword))
        (void)th::notify::decipherPassword(*stored);
    (void)store.contains(th::setting::kEnableMailNotify);
    return 0;
}
