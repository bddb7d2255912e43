/*
 * Shared dialog helpers: buttons and radio groups named for lookup by object name, and the
 * Yes/No/Cancel exchange that ends a dialog's OK.
 */
#include "maintenance/ui/dialog_parts.h"

#include "common/prompt.h"
#include "maintenance/ui/radio_group.h"

#include <QDialog>
#include <QPushButton>

namespace th {

QPushButton* makeDialogButton(QWidget* parent, const char* name, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    // Without auto-default a focused button does not take Enter; only a button given setDefault
    // does.
    button->setAutoDefault(false);
    return button;
}

RadioGroup* makeRadioGroup(QWidget* parent, const char* name, const QString& title,
                           const QStringList& items)
{
    auto* group = new RadioGroup(title, {}, parent);
    group->setObjectName(QString::fromLatin1(name));
    group->setItems(items);
    return group;
}

void closeOnYesNo(QDialog& dialog, Prompt& prompt, const QString& question, const QString& caption)
{
    // Every answer other than Yes or No falls to default and leaves the dialog running.
    switch (prompt.ask(question, caption, PromptIcon::Warning, PromptButtons::YesNoCancel)) {
    case PromptAnswer::Yes:
        dialog.done(QDialog::Accepted);
        break;
    case PromptAnswer::No:
        dialog.done(QDialog::Rejected);
        break;
    default: // Cancel: the dialog stays open
        break;
    }
}

} // namespace th
