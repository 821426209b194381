#pragma once
// The list of address-book matches under a recipient input: one row per contact (symbol, name,
// address, use count from 2 on), the highlighted row tinted. It never takes the focus, so the
// input keeps typing while the list is open.
#include "database/stored_contact.h"

#include <QList>
#include <QWidget>

namespace orvelle::ui {

class ContactSuggestionList : public QWidget
{
    Q_OBJECT
public:
    explicit ContactSuggestionList(QWidget *parent = nullptr);
    void setSuggestions(const QList<StoredContact> &contacts, int selectedIndex);
    const QList<StoredContact> &suggestions() const { return m_contacts; }
    int selectedIndex() const { return m_selected; }
    QWidget *rowAt(int index) const;

Q_SIGNALS:
    void picked(const orvelle::StoredContact &contact);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<StoredContact> m_contacts;
    QList<QWidget *> m_rows;
    int m_selected = 0;
};

} // namespace orvelle::ui
