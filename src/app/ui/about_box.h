#pragma once

#include "common/prompt.h"

#include <QDialog>
#include <QUrl>

#include <functional>

class QLabel;

namespace th {

/// Opens a URL through the desktop; false when nothing could open it.
using UrlOpener = std::function<bool(const QUrl&)>;

inline constexpr char kHomePage[] = "https://www.orbex.example/twinharbor/";

/// "About Twin Harbor Utility": product, version, two pictures, OK, and the
/// home page link.
class AboutBox : public QDialog {
    Q_OBJECT
public:
    AboutBox(Prompt& prompt, UrlOpener opener, QWidget* parent = nullptr);

    /// Opens the home page; "Unable to open the URL." when that fails.
    void openHomePage();

private:
    Prompt& prompt_;
    UrlOpener opener_;
};

} // namespace th
