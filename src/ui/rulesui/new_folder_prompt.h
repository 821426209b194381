#pragma once
// NewFolderPrompt: the small dialog that asks for the name of a new move-target folder (title,
// message, name field, Cancel and Create). Create (or Return in the field) accepts; Cancel and
// Escape reject. Main thread only.
#include <QDialog>

class QLineEdit;
class QPushButton;

namespace orvelle::ui {

class NewFolderPrompt : public QDialog
{
    Q_OBJECT
public:
    explicit NewFolderPrompt(QWidget *parent = nullptr);

    QString name() const;
    QLineEdit *nameField() const { return m_name; }
    QPushButton *createButton() const { return m_create; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    QLineEdit *m_name = nullptr;
    QPushButton *m_create = nullptr;
    QPushButton *m_cancel = nullptr;
};

} // namespace orvelle::ui
