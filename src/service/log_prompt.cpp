/*
 * Lets the service turn message boxes into log lines: the caption and icon choose the event kind,
 * the text goes to the journal writer, and the answer is given at once from the offered buttons
 * without anyone asked.
 */
#include "service/log_prompt.h"

#include "monitor/detection.h"

namespace th::service {

EventKind promptKind(const QString& caption, PromptIcon icon)
{
    // The captions are checked before the icon, so a mail error shown with an error icon still
    // becomes mail-failed.
    if (caption == kArrangementCaption)
        return events::kArrangementWarning;
    if (caption == QLatin1String("Send Email Error!") || caption == QLatin1String("Mail Error"))
        return events::kMailFailed;
    switch (icon) {
    case PromptIcon::Error:
        // Keeps the "message" name but raises the priority to error.
        return EventKind{events::kMessage.name, Priority::Error};
    case PromptIcon::Warning:
        return events::kMessage;
    case PromptIcon::Information:
        break;
    }
    return EventKind{events::kMessage.name, Priority::Info};
}

PromptAnswer LogPrompt::ask(const QString& text, const QString& caption, PromptIcon icon,
                            PromptButtons buttons)
{
    journal_.write(promptKind(caption, icon), text);
    switch (buttons) {
    case PromptButtons::Ok:
        return PromptAnswer::Ok;
    case PromptButtons::YesNoCancel:
        // The two plain Yes/No forms fall through to No.
        return PromptAnswer::Cancel;
    case PromptButtons::YesNo:
    case PromptButtons::YesNoDefaultNo:
        break;
    }
    return PromptAnswer::No;
}

} // namespace th::service
