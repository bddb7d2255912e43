/*
 * Connects the prompt and file-dialog interfaces to Qt's message boxes and file dialogs, each
 * shown over a parent held by a QPointer, so a deleted parent reads as null rather than dangling.
 * ask runs a modal box and turns the pressed standard button into a PromptAnswer. open shows a
 * non-modal box that frees itself and returns at once.
 */
#include "app/ui/message_box_prompt.h"

#include <QFileDialog>
#include <QMessageBox>

namespace th {

namespace {

// Any icon value other than Error or Information leaves the switch and gets the warning icon.
QMessageBox::Icon boxIcon(PromptIcon icon)
{
    switch (icon) {
    case PromptIcon::Error:
        return QMessageBox::Critical;
    case PromptIcon::Information:
        return QMessageBox::Information;
    case PromptIcon::Warning:
        break;
    }
    return QMessageBox::Warning;
}

} // namespace

void MessageBoxPrompt::open(const QString& text, const QString& caption, PromptIcon icon)
{
    // The box is made on the heap because open returns while it is still showing; WA_DeleteOnClose
    // then frees it when the user closes it.
    auto* box = new QMessageBox(boxIcon(icon), caption, text, QMessageBox::Ok, parent_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

PromptAnswer MessageBoxPrompt::ask(const QString& text, const QString& caption, PromptIcon icon,
                                   PromptButtons buttons)
{
    // A stack box is enough here: exec blocks in its own event loop until the box is answered or
    // closed.
    QMessageBox box(parent_);
    box.setWindowTitle(caption);
    box.setText(text);
    box.setIcon(boxIcon(icon));
    switch (buttons) {
    case PromptButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case PromptButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case PromptButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    case PromptButtons::YesNoDefaultNo:
        // The same buttons as YesNo, but Enter chooses No.
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Yes:
        return PromptAnswer::Yes;
    case QMessageBox::No:
        return PromptAnswer::No;
    case QMessageBox::Cancel:
        return PromptAnswer::Cancel;
    default:
        // Closing a question with the window's close button answers no.
        return buttons == PromptButtons::Ok            ? PromptAnswer::Ok
               : buttons == PromptButtons::YesNoCancel ? PromptAnswer::Cancel
                                                       : PromptAnswer::No;
    }
}

// QFileDialog returns an empty string when the user cancels, and this passes it on unchanged.
QString QtFileDialogs::getOpenFileName(const QString& caption, const QString& directory,
                                       const QString& filter)
{
    return QFileDialog::getOpenFileName(parent_, caption, directory, filter);
}

QString QtFileDialogs::getSaveFileName(const QString& caption, const QString& directory,
                                       const QString& filter)
{
    // The caller checks for an existing file and refuses it with its own message.
    return QFileDialog::getSaveFileName(parent_, caption, directory, filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

} // namespace th
