#pragma once

#include "common/clock.h"
#include "common/file_dialogs.h"
#include "common/prompt.h"
#include "notify/mail_notifier.h"

#include <QDialog>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QWidget;

namespace th::notify {

/// The Mail Notification Setup dialog: server, port, security and login,
/// supervisor list, event filter, and a test mail with the values shown.
/// Fill it with setSetup, run it, read setup() after OK.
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
    /// "Send Test Mail": sends a test alert with the values shown (not
    /// stored) and shows "Test mail sent." or the failing step with the
    /// server's reply. Waits at most the client's 15 seconds per step with
    /// the window live; pressed again ("Cancel Test"), or the dialog
    /// closed, it cancels.
    void sendTestMail();
    /// Closing the dialog cancels a running test mail.
    void reject() override;

    /// Where the CA file chooser comes from (tests); QFileDialog otherwise.
    void setFileDialogs(FileDialogs* dialogs) { fileDialogs_ = dialogs; }
    /// The clock of the test mail's client (its wait and Date header).
    void setClock(const Clock& clock) { clock_ = &clock; }
    /// Replaces the local address lookup of the test mail's subject (tests).
    void setLocalAddressProvider(std::function<QString()> provider)
    {
        localAddresses_ = std::move(provider);
    }
    [[nodiscard]] bool testMailRunning() const { return testClient_ != nullptr; }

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
    void onSecurityChosen(int index);
    void chooseCaFile();
    /// Port and CA file; shows the first problem and returns false.
    bool transportValid();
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
    QLineEdit* edPort_ = nullptr;
    QComboBox* cbSecurity_ = nullptr;
    QLineEdit* edCaFile_ = nullptr;
    QPushButton* btnCaFile_ = nullptr;
    QPushButton* btnTestMail_ = nullptr;
    QLabel* lbTestResult_ = nullptr;
    QPushButton* okButton_ = nullptr;
    int shownSecurity_ = 0;
    FileDialogs* fileDialogs_ = nullptr;
    const Clock* clock_ = &systemClock();
    std::function<QString()> localAddresses_;
    SyncSmtpClient* testClient_ = nullptr;
    bool testCancelled_ = false;
    QListWidget* listBox1_ = nullptr;
    QLineEdit* edNewUser_ = nullptr;
    std::array<QCheckBox*, kFilterBoxes> filterBoxes_{};
};

/// The "Mail Notification Setup..." menu handler: shows the stored setup,
/// and stores it when the dialog is confirmed.
void showMailSetup(MailSetupDialog& dialog, MailNotifier& notifier);

} // namespace th::notify
