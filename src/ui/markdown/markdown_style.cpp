/*
 * Supplies colours, copying, context-menu actions, tinted icons and link opening.
 * selectableLabel() builds on addMenuAction(), whose action then runs copyPlainText().
 * openMarkdownLink() filters the address, asks the user in a single confirmation box and then
 * calls the installed opener or the desktop's handler. The opener and the open box are
 * process-wide statics without locking.
 */
#include "ui/markdown/markdown_style.h"

#include "ui/common/mail_web_page.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/ui_text.h"

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>

namespace orvelle::ui::markdown {

namespace {
std::function<void(const QUrl &)> &linkOpener()
{
    static std::function<void(const QUrl &)> opener;
    return opener;
}

// Becomes null by itself when the box is destroyed, for example with its parent window, so a
// vanished box cannot block later links.
QPointer<QMessageBox> &openConfirmation()
{
    static QPointer<QMessageBox> box;
    return box;
}
} // namespace

QColor white(double opacity)
{
    QColor c(Qt::white);
    c.setAlphaF(float(opacity));
    return c;
}

MarkdownColors markdownColors(const QWidget *widget)
{
    const QPalette palette = widget ? widget->palette() : QGuiApplication::palette();
    MarkdownColors c;
    c.primary = palette.color(QPalette::WindowText);
    c.secondary = c.primary;
    // Secondary is the primary colour at 55 % opacity, so it follows light and dark palettes.
    c.secondary.setAlphaF(0.55f);
    c.blue = QColor(0x00, 0x7A, 0xFF);
    c.green = QColor(0x34, 0xC7, 0x59);
    c.purple = QColor(0xAF, 0x52, 0xDE);
    c.textBackground = palette.color(QPalette::Base);
    return c;
}

void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette p = widget->palette();
    // Labels, text views and buttons read different roles. Without a colour group, setColor()
    // covers the disabled and inactive states too.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(role, color);
    widget->setPalette(p);
}

void copyPlainText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

QAction *addMenuAction(QWidget *widget, const QString &titleKey, const QKeySequence &shortcut,
                       std::function<void()> action)
{
    auto *a = new QAction(menuText(text(titleKey)), widget);
    a->setShortcut(shortcut);
    // Many views register the same copy shortcut. Limiting it to the focused widget keeps those
    // shortcuts from being ambiguous within one window.
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(a, &QAction::triggered, widget, [action = std::move(action)] { action(); });
    widget->addAction(a);
    widget->setContextMenuPolicy(Qt::ActionsContextMenu);
    return a;
}

QLabel *selectableLabel(const QString &shown, const QString &copied, QWidget *parent)
{
    QLabel *label = plainLabel(shown, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setFocusPolicy(Qt::ClickFocus);
    // The action copies the whole string, whatever part is selected, and it may differ from the
    // text shown.
    addMenuAction(label, QStringLiteral("复制"), QKeySequence::Copy, [copied] { copyPlainText(copied); });
    return label;
}

QIcon tintedSymbol(const QString &symbol, const QColor &color, int size)
{
    const qreal ratio = qApp ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap pixmap = symbolIcon(symbol).pixmap(QSize(size, size), ratio);
    // A painter cannot draw on a null pixmap, so a symbol without an image gives an empty icon.
    if (pixmap.isNull())
        return QIcon();
    QPainter painter(&pixmap);
    // SourceIn keeps the pixmap's alpha and replaces its colour, so the fill below recolours the
    // shape and leaves its surroundings transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    // Painting has to end before the pixmap is handed to the icon.
    painter.end();
    return QIcon(pixmap);
}

void openMarkdownLink(QWidget *from, const QString &address)
{
    // Strict parsing refuses an address with a raw space instead of repairing it.
    const QUrl url(address, QUrl::StrictMode);
    if (address.isEmpty() || !url.isValid() || url.isRelative() || !MailWebPage::isOpenableLink(url))
        return;
    // A second link is ignored while a question is still open.
    if (openConfirmation())
        return;
    auto *box = new QMessageBox(from ? from->window() : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Question);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(text(QStringLiteral("link.open.title"), QStringLiteral("打开链接")));
    box->setText(format(text(QStringLiteral("link.open.message"), QStringLiteral("要用默认应用打开这个链接吗？\n%@")),
                        url.toString(QUrl::FullyEncoded)));
    QPushButton *open =
        box->addButton(text(QStringLiteral("link.open.confirm"), QStringLiteral("打开")), QMessageBox::AcceptRole);
    box->addButton(text(QStringLiteral("common.cancel"), QStringLiteral("取消")), QMessageBox::RejectRole);
    box->setObjectName(QStringLiteral("linkConfirmation"));
    openConfirmation() = box;
    QObject::connect(
        box, &QMessageBox::finished, box,
        [box, open, url] {
            // The closed box is deleted later, so it still exists here. Clearing the pointer lets
            // the next link ask at once, and clearing the name keeps a search by name from finding
            // the old box.
            openConfirmation() = nullptr;
            box->setObjectName(QString());
            // Cancel, Escape and closing the window all end here.
            if (box->clickedButton() != open)
                return;
            if (linkOpener())
                linkOpener()(url);
            else
                QDesktopServices::openUrl(url);
        },
        Qt::SingleShotConnection);
    // Returns at once; the answer arrives through finished.
    box->open();
}

void setMarkdownLinkOpener(std::function<void(const QUrl &)> opener)
{
    linkOpener() = std::move(opener);
}

} // namespace orvelle::ui::markdown
