/*
 * Routes every message box, modal or not, through check, which logs its text, takes the next
 * expected prompt and records a non-fatal test failure for each field that differs. ask then
 * returns the scripted answer; open ignores it.
 */
#include "support/scripted_prompt.h"

#include <QTimer>

#include <utility>

#include <gtest/gtest.h>

namespace th::test {

PromptAnswer ScriptedPrompt::check(const QString& text, const QString& caption, PromptIcon icon,
                                   PromptButtons buttons)
{
    shown_.push_back(text);
    // With nothing expected, an OK-only box gets Ok and any other box gets No.
    const PromptAnswer fallback =
        buttons == PromptButtons::Ok ? PromptAnswer::Ok : PromptAnswer::No;
    if (expected_.empty()) {
        ADD_FAILURE() << "unexpected prompt: \"" << text.toStdString() << "\" ("
                      << caption.toStdString() << ")";
        return fallback;
    }
    const ExpectedPrompt next = expected_.front();
    expected_.pop_front();
    EXPECT_EQ(next.text.toStdString(), text.toStdString());
    EXPECT_EQ(next.caption.toStdString(), caption.toStdString());
    EXPECT_EQ(static_cast<int>(next.icon), static_cast<int>(icon)) << text.toStdString();
    EXPECT_EQ(static_cast<int>(next.buttons), static_cast<int>(buttons)) << text.toStdString();
    return next.answer;
}

PromptAnswer ScriptedPrompt::ask(const QString& text, const QString& caption, PromptIcon icon,
                                 PromptButtons buttons)
{
    const PromptAnswer answer = check(text, caption, icon, buttons);
    // exchange clears the action, so it runs for one box only, here before ask returns.
    if (auto action = std::exchange(whileOpen_, nullptr))
        action();
    return answer;
}

void ScriptedPrompt::open(const QString& text, const QString& caption, PromptIcon icon)
{
    (void)check(text, caption, icon, PromptButtons::Ok);
    if (auto action = std::exchange(whileOpen_, nullptr))
        QTimer::singleShot(0, std::move(action));
}

} // namespace th::test
