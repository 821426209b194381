#pragma once
// One recipient row of the compose header (To, Cc or Bcc): the recipients as removable chips and a
// text input in a wrapping box, up to five address-book suggestions while typing, the invalid-address
// message, and Backspace on an empty input removing the last chip. The list is the field's own
// value; owners read it and are told of each change (contactsChanged).
//
// As specified, "," always commits what was typed, so a display name holding a comma cannot be
// typed; and addresses with non-ASCII (IDN/EAI) parts fail the address check.
#include "model/email_contact.h"

#include "ui/compose/contact_suggestion_list.h"

#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;

namespace orvelle {
class ContactStore;
struct StoredContact;
} // namespace orvelle

namespace orvelle::ui {

class ContactSuggestionList;
class FlowLayout;
class RecipientTokenField;

// The input of the field: the key table runs here, before the text is edited.
class RecipientInput : public QLineEdit
{
    Q_OBJECT
public:
    explicit RecipientInput(RecipientTokenField *field);
    bool isComposing() const { return m_composing; }
    // Wide enough for the whole placeholder while the field is empty.
    QSize sizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool event(QEvent *event) override;

private:
    RecipientTokenField *m_field;
    bool m_composing = false;
};

class RecipientTokenField : public QWidget
{
    Q_OBJECT
public:
    static constexpr int suggestionLimit = 5;
    static constexpr int suggestionTop = 50;

    // contacts: null means ContactStore::shared().
    explicit RecipientTokenField(const QString &label, ContactStore *contacts = nullptr, QWidget *parent = nullptr);

    const QList<EmailContact> &contacts() const { return m_contacts; }
    // The owner's change (a reply's To, a loaded draft); invalid addresses are shown as they are.
    void setContacts(const QList<EmailContact> &contacts);
    RecipientInput *input() const { return m_input; }
    ContactSuggestionList *suggestionList() const { return m_list; }
    std::optional<QString> validationMessage() const { return m_validationMessage; }
    bool isInvalid() const;
    bool showsSuggestions() const { return m_showSuggestions && !m_suggestions.isEmpty(); }
    int selectedSuggestionIndex() const { return m_selectedIndex; }
    QList<QWidget *> chips() const;

    void commitInput();
    void selectSuggestion(const StoredContact &contact);
    void removeContact(int index);
    void removeLastContact();

    // The key table; true when the key was taken.
    bool handleKey(QKeyEvent *event);

Q_SIGNALS:
    void contactsChanged(const QList<orvelle::EmailContact> &contacts);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    friend class RecipientInput;
    void rebuildChips();
    void updateSuggestions(const QString &text);
    void updateMessageLine();
    void placeSuggestions();
    void publish();
    QRect boxRect() const;

    ContactStore *m_store;
    QList<EmailContact> m_contacts;
    std::optional<QString> m_validationMessage;
    QList<StoredContact> m_suggestions;
    bool m_showSuggestions = false;
    int m_selectedIndex = 0;
    QLabel *m_label = nullptr;
    QWidget *m_box = nullptr;
    FlowLayout *m_flow = nullptr;
    RecipientInput *m_input = nullptr;
    QLabel *m_message = nullptr;
    QPointer<ContactSuggestionList> m_list;
    QList<QWidget *> m_chips;
};

} // namespace orvelle::ui
