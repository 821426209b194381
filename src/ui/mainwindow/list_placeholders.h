#pragma once
// The stand-ins for the list and the reader when there is nothing to show: the locked list, the
// empty list (its hint by the selection), and, for the detail column, the locked account and the
// select-a-message views. Both locked views carry the unlock button: unlock the selected account,
// then reload the accounts. Plain widgets; main thread only.
#include <QWidget>

class QLabel;
class QPushButton;

namespace orvelle::ui {

class EmailView;

// Unlocks the window's selected account, then reloads the accounts (nothing without one).
void unlockSelectedAccount(EmailView &view);

class LockedListPlaceholder : public QWidget
{
    Q_OBJECT
public:
    explicit LockedListPlaceholder(EmailView &view, QWidget *parent = nullptr);
    QPushButton *unlockButton() const { return m_unlock; }

private:
    QPushButton *m_unlock;
};

class EmptyListPlaceholder : public QWidget
{
    Q_OBJECT
public:
    explicit EmptyListPlaceholder(EmailView &view, QWidget *parent = nullptr);
    QString hint() const;
    void refresh();

private:
    EmailView &m_view;
    QLabel *m_title;
    QLabel *m_hint;
};

class LockedAccountPlaceholder : public QWidget
{
    Q_OBJECT
public:
    explicit LockedAccountPlaceholder(EmailView &view, QWidget *parent = nullptr);
    QPushButton *unlockButton() const { return m_unlock; }

private:
    QPushButton *m_unlock;
};

class SelectMessagePlaceholder : public QWidget
{
    Q_OBJECT
public:
    explicit SelectMessagePlaceholder(QWidget *parent = nullptr);
};

} // namespace orvelle::ui
