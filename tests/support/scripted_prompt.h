#pragma once

#include "common/prompt.h"

#include <QString>

#include <deque>
#include <functional>
#include <vector>

namespace th::test {

/// One prompt a test expects, and the answer to give.
struct ExpectedPrompt {
    QString text;
    QString caption;
    PromptIcon icon = PromptIcon::Error;
    PromptButtons buttons = PromptButtons::Ok;
    PromptAnswer answer = PromptAnswer::Ok;
};

/// A prompt that checks each message box against the queue of expected ones
/// (text, caption, icon and buttons exactly) and answers as scripted. An
/// unexpected prompt fails the test and is answered No (or Ok).
class ScriptedPrompt : public Prompt {
public:
    PromptAnswer ask(const QString& text, const QString& caption, PromptIcon icon,
                     PromptButtons buttons) override;
    void open(const QString& text, const QString& caption, PromptIcon icon) override;

    void expect(ExpectedPrompt prompt) { expected_.push_back(std::move(prompt)); }
    void expectError(const QString& text, const QString& caption)
    {
        expect({text, caption, PromptIcon::Error, PromptButtons::Ok, PromptAnswer::Ok});
    }
    void expectInformation(const QString& text, const QString& caption)
    {
        expect({text, caption, PromptIcon::Information, PromptButtons::Ok, PromptAnswer::Ok});
    }
    void expectQuestion(const QString& text, const QString& caption, PromptAnswer answer,
                        PromptButtons buttons = PromptButtons::YesNo)
    {
        expect({text, caption, PromptIcon::Warning, buttons, answer});
    }

    /// What happens while the next box is open: inside ask (a modal box), or
    /// from the event loop after open has returned (a non-modal one).
    void whileNextOpen(std::function<void()> action) { whileOpen_ = std::move(action); }

    /// True when every expected prompt was shown.
    [[nodiscard]] bool done() const { return expected_.empty(); }
    [[nodiscard]] const std::vector<QString>& shown() const { return shown_; }

private:
    /// Checks the box against the next expected one and takes it off the queue.
    PromptAnswer check(const QString& text, const QString& caption, PromptIcon icon,
                       PromptButtons buttons);

    std::deque<ExpectedPrompt> expected_;
    std::function<void()> whileOpen_;
    std::vector<QString> shown_;
};

} // namespace th::test
