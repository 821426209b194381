#pragma once
// LabelManagementView: create a label (a name and one of the eight preset colours), see every
// label with its colour and usage count, delete one. Works on LabelStore directly and follows its
// labelsChanged. Deleting a label in use asks first, naming how many messages carry it. Create
// and delete run as guarded member tasks; a view closed meanwhile writes nothing. Return in the
// name field creates nothing. Main thread only; the store must outlive the view.
#include "model/email_label.h"

#include <QCoroTask>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace orvelle {
class LabelStore;
}

namespace orvelle::ui {

class RemovableRowList;

class LabelManagementView : public QWidget
{
    Q_OBJECT
public:
    explicit LabelManagementView(LabelStore &store, QWidget *parent = nullptr);

    QLineEdit *nameField() const { return m_name; }
    QPushButton *createButton() const { return m_create; }
    QToolButton *colorButton() const { return m_color; }
    const QString &newLabelColor() const { return m_newLabelColor; }
    void setNewLabelColor(const QString &hex);
    RemovableRowList *list() const { return m_list; }
    // The names listed now, in order.
    QStringList rowNames() const;

    using ConfirmationHandler = std::function<void(QWidget *parent, QString message, std::function<void(bool)> answer)>;
    void setConfirmationHandler(ConfirmationHandler handler) { m_confirm = std::move(handler); }

    void createLabelFromInput();
    void deleteLabelFromRow(const EmailLabel &label);

Q_SIGNALS:
    void createFinished();
    void deleteFinished();

private:
    QCoro::Task<> createTask(QString name, QString colorHex);
    QCoro::Task<> deleteTask(EmailLabel label);
    void rebuild();

    LabelStore &m_store;
    QString m_newLabelColor = QStringLiteral("#007AFF");
    QLineEdit *m_name = nullptr;
    QToolButton *m_color = nullptr;
    QPushButton *m_create = nullptr;
    RemovableRowList *m_list = nullptr;
    QLabel *m_empty = nullptr;
    ConfirmationHandler m_confirm;
};

} // namespace orvelle::ui
