/*
 * Keeps the tag button's menu in step with two lists: the store's labels and a cached copy of
 * those applied to one message. The first show fills that cache through a coroutine. A click on a
 * label changes the store, after which the cache is read again rather than patched. Opening the
 * menu, a change in the store, a finished read and a colour choice all run the same full rebuild,
 * so no entry is ever updated in place.
 */
#include "ui/mainwindow/label_picker_menu.h"

#include "database/label_store.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/mainwindow/row_painting.h"

#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

namespace orvelle::ui {

namespace {
QColor colorOfHex(const QString &hex)
{
    const RgbaColor c = colorFromHex(hex);
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

// A menu entry with the check mark after its text when it is on.
QString marked(const QString &text, bool on)
{
    // QMenu draws what follows a tab in its shortcut column, so the mark lines up whatever the
    // length of the name.
    return on ? text + QLatin1Char('\t') + QChar(0x2713) : text;
}

QIcon dotIcon(const QColor &color)
{
    QPixmap pixmap(10, 10);
    // A new pixmap's content is undefined; without this fill the corners round the dot could show
    // stray pixels.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(0, 0, 10, 10));
    return QIcon(pixmap);
}
} // namespace

LabelPickerMenu::LabelPickerMenu(QUuid messageId, LabelStore &labelStore, QWidget *parent)
    : QToolButton(parent), m_messageId(messageId), m_store(labelStore)
{
    setObjectName(QStringLiteral("labelPicker"));
    setAutoRaise(true);
    setIcon(symbolIcon(QStringLiteral("tag")));
    setFixedWidth(20 + 12);
    setAccessibleName(ui::text(QStringLiteral("label.picker"), QStringLiteral("标签")));
    setPopupMode(QToolButton::InstantPopup);
    m_menu = new QMenu(this);
    setMenu(m_menu);
    connect(m_menu, &QMenu::aboutToShow, this, &LabelPickerMenu::rebuildMenu);
    connect(&m_store, &LabelStore::labelsChanged, this, &LabelPickerMenu::rebuildMenu);
}

void LabelPickerMenu::showEvent(QShowEvent *event)
{
    QToolButton::showEvent(event);
    // Show events come again each time the button reappears; only the first one reads the store.
    if (!m_loadedOnce) {
        m_loadedOnce = true;
        reloadMessageLabels();
    }
}

void LabelPickerMenu::reloadMessageLabels()
{
    // The lambda captures nothing and takes its arguments by value: it is gone when this method
    // returns, while the parameters live on in the coroutine's frame until the read ends.
    auto load = [](QPointer<LabelPickerMenu> picker, LabelStore *store, QUuid messageId) -> QCoro::Task<> {
        auto reading = store->labelsForMessage(messageId);
        QList<EmailLabel> labels = co_await std::move(reading);
        // The picker may have been destroyed during the wait, so its members are touched only past
        // this test.
        if (!picker)
            co_return;
        // The cache is replaced before the rebuild and the signal comes last, so a listener finds
        // both the list and the menu up to date.
        picker->m_messageLabels = std::move(labels);
        picker->rebuildMenu();
        Q_EMIT picker->messageLabelsLoaded();
    };
    load(QPointer<LabelPickerMenu>(this), &m_store, m_messageId);
}

void LabelPickerMenu::toggle(const EmailLabel &label, bool applied)
{
    auto change = [](QPointer<LabelPickerMenu> picker, LabelStore *store, EmailLabel label, QUuid messageId,
                     bool applied) -> QCoro::Task<> {
        // Here applied is the state before the click: true means the label is on and the click
        // takes it off.
        if (applied) {
            auto removing = store->removeLabel(label, messageId);
            co_await std::move(removing);
        } else {
            auto adding = store->addLabel(label, messageId);
            co_await std::move(adding);
        }
        if (picker)
            picker->reloadMessageLabels();
    };
    change(QPointer<LabelPickerMenu>(this), &m_store, label, m_messageId, applied);
}

void LabelPickerMenu::rebuildMenu()
{
    m_menu->clear();
    const QList<EmailLabel> labels = m_store.labels();
    // With no labels a single disabled line stands in for them; the colour submenu still follows.
    if (labels.isEmpty()) {
        QAction *none = m_menu->addAction(menuText(ui::text(QStringLiteral("label.none"), QStringLiteral("暂无标签"))));
        none->setEnabled(false);
    }
    for (const EmailLabel &label : labels) {
        bool applied = false;
        // Matched by id, so a renamed label keeps its mark. Until the first read has finished the
        // cache is empty and nothing is marked.
        for (const EmailLabel &on : std::as_const(m_messageLabels))
            if (on.id == label.id)
                applied = true;
        // The mark goes after the name, in the menu's trailing column. The item is not checkable:
        // with an icon the style would show it checked by a sunken frame round the icon as well.
        QAction *action = m_menu->addAction(marked(menuText(label.name), applied));
        action->setIcon(
            QIcon(tintedSymbol(label.systemImage, 16, colorOfHex(label.colorHex), m_menu->devicePixelRatioF())));
        action->setData(label.id);
        // The entry keeps copies of the label and of the state it was drawn with, so the click
        // reverses what the user saw.
        connect(action, &QAction::triggered, this, [this, label, applied] { toggle(label, applied); });
    }
    m_menu->addSeparator();
    QMenu *create = m_menu->addMenu(menuText(ui::text(QStringLiteral("label.create"), QStringLiteral("新建标签"))));
    for (const EmailLabelPresetColor &preset : EmailLabel::presetColors()) {
        QAction *action =
            create->addAction(dotIcon(colorOfHex(preset.colorHex)),
                              marked(menuText(ui::text(preset.nameKey)), m_selectedColor == preset.colorHex));
        action->setData(preset.colorHex);
        const QString hex = preset.colorHex;
        // Choosing a colour only remembers it for the label to be created.
        connect(action, &QAction::triggered, this, [this, hex] {
            m_selectedColor = hex;
            rebuildMenu();
        });
    }
}

} // namespace orvelle::ui
