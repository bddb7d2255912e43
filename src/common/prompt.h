#pragma once

#include <QString>

namespace th {

enum class PromptIcon { Error, Information, Warning };
/// YesNoDefaultNo: Yes and No with No as the default button, for questions
/// where an Enter pressed by habit must not destroy data.
enum class PromptButtons { Ok, YesNo, YesNoCancel, YesNoDefaultNo };
enum class PromptAnswer { Ok, Yes, No, Cancel };

/// Every message box of the program goes through this: a fixed text, a caption
/// naming the area, an icon and a button set. Only Yes proceeds on a question.
/// Production shows a modal QMessageBox (open: a non-modal one); tests queue
/// the expected prompts.
class Prompt {
public:
    virtual ~Prompt() = default;
    virtual PromptAnswer ask(const QString& text, const QString& caption, PromptIcon icon,
                             PromptButtons buttons) = 0;

    /// An OK box that does not wait: the caller goes on, and the event loop
    /// runs, while it is open. For boxes raised by monitoring, which must not
    /// hold up the next poll. This default waits, as ask does.
    virtual void open(const QString& text, const QString& caption, PromptIcon icon)
    {
        ask(text, caption, icon, PromptButtons::Ok);
    }

    void error(const QString& text, const QString& caption)
    {
        ask(text, caption, PromptIcon::Error, PromptButtons::Ok);
    }
    void information(const QString& text, const QString& caption)
    {
        ask(text, caption, PromptIcon::Information, PromptButtons::Ok);
    }
    [[nodiscard]] bool confirm(const QString& text, const QString& caption)
    {
        return ask(text, caption, PromptIcon::Warning, PromptButtons::YesNo) == PromptAnswer::Yes;
    }
    /// As confirm, with No as the default button.
    [[nodiscard]] bool confirmDefaultNo(const QString& text, const QString& caption)
    {
        return ask(text, caption, PromptIcon::Warning, PromptButtons::YesNoDefaultNo)
               == PromptAnswer::Yes;
    }
};

} // namespace th
