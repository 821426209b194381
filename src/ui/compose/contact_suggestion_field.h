#pragma once
// A labelled one-line field for a comma-separated list of addresses that proposes up to five
// address-book contacts for the entry after the last comma; the arrow keys move through them,
// Return or Tab (or a click) picks one, Escape hides the list. Picking rewrites the last entry.
#include "database/stored_contact.h"

#include "ui/compose/contact_suggestion_list.h"

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

namespace orvelle {
class ContactStore;
}

namespace orvelle::ui {

class ContactSuggestionList;

class ContactSuggestionField : public QWidget
{
    Q_OBJECT
public:
    // contacts: null means ContactStore::shared().
    explicit ContactSuggestionField(const QString &label, ContactStore *contacts = nullptr, QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return m_edit; }
    QString text() const { return m_edit->text(); }
    void setText(const QString &text) { m_edit->setText(text); }
    bool showsSuggestions() const { return m_show && !m_suggestions.isEmpty(); }
    int selectedSuggestionIndex() const { return m_selected; }
    ContactSuggestionList *suggestionList() const { return m_list; }

    void pick(const StoredContact &contact);
    // The entry being typed: after the last ",", trimmed.
    static QString currentEntry(const QString &text);
    // The text after picking: entries trimmed of blanks and tabs, the last replaced, joined with ", "
    // and ended with ", ".
    static QString rewrittenForPick(const QString &text, const QString &displayAddress);

Q_SIGNALS:
    void textChanged(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void suggest(const QString &text);
    void place();

    ContactStore *m_store;
    QLineEdit *m_edit;
    QList<StoredContact> m_suggestions;
    bool m_show = false;
    int m_selected = 0;
    QPointer<ContactSuggestionList> m_list;
};

} // namespace orvelle::ui
