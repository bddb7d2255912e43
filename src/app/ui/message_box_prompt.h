#pragma once

#include "common/file_dialogs.h"
#include "common/prompt.h"

#include <QPointer>
#include <QWidget>

namespace th {

/// The production prompt: a modal QMessageBox over the given parent window.
class MessageBoxPrompt final : public Prompt {
public:
    explicit MessageBoxPrompt(QWidget* parent = nullptr)
        : parent_(parent)
    {
    }
    void setParent(QWidget* parent) { parent_ = parent; }
    PromptAnswer ask(const QString& text, const QString& caption, PromptIcon icon,
                     PromptButtons buttons) override;
    /// A non-modal box that deletes itself when closed.
    void open(const QString& text, const QString& caption, PromptIcon icon) override;

private:
    QPointer<QWidget> parent_;
};

/// The production file dialogs: QFileDialog.
class QtFileDialogs final : public FileDialogs {
public:
    explicit QtFileDialogs(QWidget* parent = nullptr)
        : parent_(parent)
    {
    }
    void setParent(QWidget* parent) { parent_ = parent; }
    QString getOpenFileName(const QString& caption, const QString& directory,
                            const QString& filter) override;
    QString getSaveFileName(const QString& caption, const QString& directory,
                            const QString& filter) override;

private:
    QPointer<QWidget> parent_;
};

} // namespace th
