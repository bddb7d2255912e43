#pragma once

#include "common/prompt.h"
#include "service/journal.h"

namespace th::service {

/// The service's stand-in for message boxes: the text goes to the log
/// stream at a priority that fits the icon, and the program goes on. A
/// question is answered No (Cancel where offered): nobody is there to say
/// Yes, and only Yes may change anything.
class LogPrompt final : public Prompt {
public:
    explicit LogPrompt(JournalWriter& journal)
        : journal_(journal)
    {
    }

    PromptAnswer ask(const QString& text, const QString& caption, PromptIcon icon,
                     PromptButtons buttons) override;

private:
    JournalWriter& journal_;
};

/// The kind of a message box's text in the log stream: the arrangement
/// warning and mail failures have their own; others follow the icon.
[[nodiscard]] EventKind promptKind(const QString& caption, PromptIcon icon);

} // namespace th::service
