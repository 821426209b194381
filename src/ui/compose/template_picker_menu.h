#pragma once
// The template menu of the compose window: the saved templates grouped by category (one section
// per category in declaration order, empty ones left out), then "管理模板". Choosing a template
// counts its use and then hands it to onSelect; the manager opens on a later turn of the loop.
#include "model/email_template.h"

#include <QToolButton>
#include <functional>

class QMenu;

namespace orvelle {
class TemplateStore;
}

namespace orvelle::ui {

class TemplatePickerMenu : public QToolButton
{
    Q_OBJECT
public:
    // store: null means TemplateStore::shared().
    TemplatePickerMenu(std::function<void(const EmailTemplate &)> onSelect, std::function<void()> onManage,
                       TemplateStore *store = nullptr, QWidget *parent = nullptr);
    QMenu *templateMenu() const { return m_menu; }
    // Rebuilds the items from the store (also before every opening).
    void rebuild();

private:
    TemplateStore &store() const;

    std::function<void(const EmailTemplate &)> m_onSelect;
    std::function<void()> m_onManage;
    TemplateStore *m_store;
    QMenu *m_menu;
};

} // namespace orvelle::ui
