#pragma once

#include "common/prompt.h"
#include "notify/mail_notifier.h"

#include <QDialog>

#include <array>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QWidget;

namespace th::notify {

/// The Mail Notification Setup dialog: server and login, supervisor list,
/// event filter. Fill it with setSetup, run it, read setup() after OK.
class MailSetupDialog : public QDialog {
    Q_OBJECT
public:
    explicit MailSetupDialog(Prompt& prompt, QWidget* parent = nullptr);

    /// Puts a setup into the controls; values missing from the store leave
    /// their fields as they were. Lays out the filter boxes.
    void setSetup(const MailSetup& setup);
    /// The controls' contents (the bad-sector box is not part of it).
    [[nodiscard]] MailSetup setup() const;

    /// Checks the input; shows what is missing (caption "Mail Setup") and
    /// stays open, or closes with OK.
    void acceptIfValid();

    /// Event filter boxes in layout order: bad sector, failed, removed,
    /// inserted, fan, over heat, rebuild.
    static constexpr int kFilterBoxes = 7;
    /// Per box: 0 hidden and disabled, 1 shown and enabled, 2 shown and disabled.
    static constexpr std::array<int, kFilterBoxes> kFilterPattern = {2, 1, 0, 0, 0, 0, 1};
    static constexpr int kFilterLeft = 24;
    static constexpr int kFilterTop = 44;
    static constexpr int kFilterStep = 24;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void layoutFilterBoxes();
    void updatePagesVisible();
    void updateAuthControls();
    void suggestSender();
    QWidget* buildMailPage();
    QWidget* buildSupervisorPage();
    QWidget* buildFilterPage();

    Prompt& prompt_;
    QCheckBox* cbEnableMailNotify_;
    QTabWidget* pages_;
    QWidget* mailPage_ = nullptr;
    QWidget* supervisorPage_ = nullptr;
    QLineEdit* edServer_ = nullptr;
    QLineEdit* edSender_ = nullptr;
    QLineEdit* edUser_ = nullptr;
    QCheckBox* cbSmtpNeedsAuth_ = nullptr;
    QLabel* lbUsername_ = nullptr;
    QLabel* lbPassword_ = nullptr;
    QLineEdit* edSmtpUsername_ = nullptr;
    QLineEdit* edSmtpPassword_ = nullptr;
    QListWidget* listBox1_ = nullptr;
    QLineEdit* edNewUser_ = nullptr;
    std::array<QCheckBox*, kFilterBoxes> filterBoxes_{};
};

/// The "Mail Notification Setup..." menu handler: shows the stored setup,
/// and stores it when the dialog is confirmed.
void showMailSetup(MailSetupDialog& dialog, MailNotifier& notifier);

} // namespace th::notify
