/*
 * Builds the About dialog as a grid: the program icon beside the product name and version, a logo,
 * a clickable home-page link and an OK button that accepts the dialog. A click on the link goes
 * through openHomePage, which hands the fixed home-page URL to the injected opener. When no opener
 * was given, or the opener reports failure, it shows a warning through the Prompt instead.
 */
#include "app/ui/about_box.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace th {

AboutBox::AboutBox(Prompt& prompt, UrlOpener opener, QWidget* parent)
    : QDialog(parent),
      prompt_(prompt),
      opener_(std::move(opener))
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About Twin Harbor Utility"));

    auto* ProgramIcon = new QLabel(this);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setPixmap(QIcon(QStringLiteral(":/app/icon.svg")).pixmap(64, 64));
    auto* Logo = new QLabel(this);
    Logo->setObjectName(QStringLiteral("Logo"));
    Logo->setPixmap(QIcon(QStringLiteral(":/app/logo.svg")).pixmap(228, 74));

    auto* ProductName = new QLabel(QStringLiteral("Twin Harbor Utility"), this);
    ProductName->setObjectName(QStringLiteral("ProductName"));
    QFont bold = ProductName->font();
    bold.setBold(true);
    // The heading is the label's own font scaled up, so a 10 pt default becomes 13 pt bold.
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    ProductName->setFont(bold);
    auto* Version = new QLabel(QStringLiteral("Version 1.00"), this);
    Version->setObjectName(QStringLiteral("Version"));

    auto* HomePage = new QLabel(this);
    HomePage->setObjectName(QStringLiteral("HomePage"));
    // The same address fills both %1 slots, so the link target and the visible text are always
    // identical.
    HomePage->setText(QStringLiteral("<a href=\"%1\" style=\"color:#0000ff\">%1</a>")
                          .arg(QString::fromLatin1(kHomePage)));
    // The label does not open the link itself; its linkActivated signal carries the click to
    // openHomePage, so a failure can be reported to the user.
    HomePage->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    HomePage->setCursor(Qt::PointingHandCursor);
    // The lambda ignores the activated text and always opens kHomePage.
    connect(HomePage, &QLabel::linkActivated, this, [this](const QString&) { openHomePage(); });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OKButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* grid = new QGridLayout(this);
    // The icon spans rows 0 and 1 of column 0, beside the name and version; the logo, link and
    // buttons each span both columns in rows 2 to 4.
    grid->addWidget(ProgramIcon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(ProductName, 0, 1);
    grid->addWidget(Version, 1, 1);
    grid->addWidget(Logo, 2, 0, 1, 2, Qt::AlignHCenter);
    grid->addWidget(HomePage, 3, 0, 1, 2, Qt::AlignHCenter);
    grid->addWidget(buttons, 4, 0, 1, 2);
}

void AboutBox::openHomePage()
{
    // The check short-circuits: an empty opener is never called and goes straight to the warning,
    // just as an opener returning false does.
    if (!opener_ || !opener_(QUrl(QString::fromLatin1(kHomePage))))
        prompt_.ask(QStringLiteral("Unable to open the URL."), QStringLiteral("URL Open Error"),
                    PromptIcon::Warning, PromptButtons::Ok);
}

} // namespace th
