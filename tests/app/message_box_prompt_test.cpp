/*
 * Checks that the Enter key on a MessageBoxPrompt warning answers with the button the box marks as
 * default, and that the default still lets another button be clicked. Each case starts a
 * zero-delay timer before ask(). When it fires, the callback finds the modal box, records its
 * default button, then presses Return or clicks Yes.
 */
#include "app/ui/message_box_prompt.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace th::test {
namespace {

enum class Act { Enter, ClickYes };

struct BoxCase {
    const char* name;
    PromptButtons buttons;
    Act act;
    PromptAnswer answer;
    QMessageBox::StandardButton defaultButton; ///< NoButton: none set explicitly
};

void PrintTo(const BoxCase& c, std::ostream* os)
{
    *os << c.name;
}

class MessageBoxPromptTest : public ::testing::TestWithParam<BoxCase> {};

TEST_P(MessageBoxPromptTest, DefaultButtonDecidesWhatEnterAnswers)
{
    const BoxCase& c = GetParam();
    MessageBoxPrompt prompt;
    bool seen = false;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    // A zero timer fires only when an event loop runs, so this expects ask() to be spinning the
    // box's modal loop by then.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A failed ASSERT only returns from this lambda, leaving seen false so the check after
        // ask() reports it.
        ASSERT_NE(box, nullptr);
        seen = true;
        // The default is read before acting, while the box is still open.
        if (QPushButton* d = box->defaultButton())
            defaultButton = box->standardButton(d);
        if (c.act == Act::ClickYes) {
            box->button(QMessageBox::Yes)->click();
            return;
        }
        // Return goes straight to the box, so the answer depends on which button it treats as
        // default.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &enter);
    });
    EXPECT_EQ(prompt.ask(QStringLiteral("ALL DATA ON DISK2 WILL BE DESTROYED!!!"),
                         QStringLiteral("CAUTION"), PromptIcon::Warning, c.buttons),
              c.answer);
    EXPECT_TRUE(seen);
    EXPECT_EQ(defaultButton, c.defaultButton);
}

// The second case clicks Yes although No is the default, so the default must not block other
// answers.
INSTANTIATE_TEST_SUITE_P(
    Buttons, MessageBoxPromptTest,
    ::testing::Values(BoxCase{"DefaultNoEnterAnswersNo", PromptButtons::YesNoDefaultNo, Act::Enter,
                              PromptAnswer::No, QMessageBox::No},
                      BoxCase{"DefaultNoYesStillProceeds", PromptButtons::YesNoDefaultNo,
                              Act::ClickYes, PromptAnswer::Yes, QMessageBox::No}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace th::test
