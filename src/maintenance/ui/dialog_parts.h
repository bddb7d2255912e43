#pragma once

#include <QString>
#include <QStringList>

class QDialog;
class QPushButton;
class QWidget;

namespace th {

class Prompt;
class RadioGroup;

/// A push button found by its object name; never the default button by
/// focus alone (Enter must not confirm a dialog by accident).
[[nodiscard]] QPushButton* makeDialogButton(QWidget* parent, const char* name, const QString& text);

/// A titled radio group found by its object name.
[[nodiscard]] RadioGroup* makeRadioGroup(QWidget* parent, const char* name, const QString& title,
                                         const QStringList& items);

/// Asks the Yes/No/Cancel question with which a dialog's OK ends: Yes closes
/// the dialog accepted, No closes it rejected, Cancel leaves it open.
void closeOnYesNo(QDialog& dialog, Prompt& prompt, const QString& question, const QString& caption);

} // namespace th
