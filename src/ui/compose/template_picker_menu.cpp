/*
 * Fills a drop-down tool button from a template store and reports the user's choice through
 * callbacks. rebuild() discards the whole menu and creates it anew: at construction, just before
 * the menu opens and after the store signals a change. Template items carry only an id and look
 * the template up again when triggered, so the menu never serves as a second copy of the store's
 * data.
 */
#include "ui/compose/template_picker_menu.h"

#include "database/template_store.h"
#include "platform/timing.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/ui_text.h"

#include <QMenu>
#include <QPointer>

namespace orvelle::ui {

TemplatePickerMenu::TemplatePickerMenu(std::function<void(const EmailTemplate &)> onSelect,
                                       std::function<void()> onManage, TemplateStore *store, QWidget *parent)
    : QToolButton(parent), m_onSelect(std::move(onSelect)), m_onManage(std::move(onManage)), m_store(store),
      m_menu(new QMenu(this))
{
    setObjectName(QStringLiteral("templateMenu"));
    const QString title = ui::text(QStringLiteral("template.insert"), QStringLiteral("插入模板"));
    setText(title);
    setAccessibleName(title);
    setIcon(symbolIcon(QStringLiteral("doc.on.clipboard")));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setPopupMode(QToolButton::InstantPopup);
    setFocusPolicy(Qt::NoFocus);
    setMenu(m_menu);
    connect(m_menu, &QMenu::aboutToShow, this, &TemplatePickerMenu::rebuild);
    // Queued: a choice counts its use inside the action, which a rebuild would delete.
    connect(&this->store(), &TemplateStore::templatesChanged, this, &TemplatePickerMenu::rebuild, Qt::QueuedConnection);
    rebuild();
}

TemplateStore &TemplatePickerMenu::store() const
{
    return m_store ? *m_store : TemplateStore::shared();
}

void TemplatePickerMenu::rebuild()
{
    // clear() also deletes the actions this menu owns, and their connections go with them, so
    // repeated rebuilds do not pile up handlers.
    m_menu->clear();
    using C = EmailTemplate::Category;
    for (const C category : {C::reply, C::business, C::personal, C::followUp, C::custom}) {
        const QList<EmailTemplate> templates = store().templatesInCategory(category);
        if (templates.isEmpty())
            continue;
        m_menu->addSection(displayName(category));
        for (const EmailTemplate &t : templates) {
            QAction *item = m_menu->addAction(symbolIcon(iconName(category)), menuText(t.name));
            // Capturing the id rather than the template means that one edited since the rebuild is
            // handed over in its current state, and one deleted since then matches nothing, so the
            // click has no effect.
            const QUuid id = t.id;
            connect(item, &QAction::triggered, this, [this, id] {
                for (const EmailTemplate &current : store().templates())
                    if (current.id == id) {
                        store().incrementUsage(current);
                        if (m_onSelect)
                            m_onSelect(current);
                        return;
                    }
            });
        }
    }
    m_menu->addSeparator();
    QAction *manage = m_menu->addAction(symbolIcon(QStringLiteral("gear")),
                                        ui::text(QStringLiteral("template.manage"), QStringLiteral("管理模板")));
    connect(manage, &QAction::triggered, this, [this] {
        QPointer<TemplatePickerMenu> self(this);
        // The zero delay lets the action's handler return before m_onManage runs, so the callback
        // may open a window or cause a rebuild that deletes this action. The QPointer turns null
        // if the button is destroyed in the meantime.
        timing::Timer::singleShot(timing::Milliseconds(0), this, [self] {
            if (self && self->m_onManage)
                self->m_onManage();
        });
    });
}

} // namespace orvelle::ui
