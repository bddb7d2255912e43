#pragma once

#include <QDialog>
#include <QLabel>
#include <QTimer>

namespace th {

/// The splash window: one 228 x 74 picture, borderless, on top, centred. It
/// closes itself after the display time (3 s) or when the picture is
/// clicked; on its first activation it asks for the initial scan.
class SplashScreen : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDisplayMs = 3000;
    static constexpr QSize kPictureSize{228, 74};

    explicit SplashScreen(QWidget* parent = nullptr);

    /// Injectable for tests.
    void setDisplayTime(int ms) { closeTimer_.setInterval(ms); }
    [[nodiscard]] bool timerActive() const { return closeTimer_.isActive(); }

    void onCloseTimer();
    void onLogoClicked();

signals:
    /// The splash is on screen: time for the initial scan.
    void activated();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* logo_ = nullptr;
    QTimer closeTimer_;
};

} // namespace th
