#pragma once
// RuleListModel: the rules of the editor's account as list rows (one per rule, in the model's
// order), and RuleListDelegate, which paints a row: name, the enabled dot and up to three lines
// of the rule's description. Names and descriptions are painted as plain text.
// Main thread only; the RuleEditorModel must outlive both.
#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QUuid>

namespace orvelle {
class RuleEditorModel;
}

namespace orvelle::ui {

class RuleListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { ruleIdRole = Qt::UserRole + 1, enabledRole, descriptionRole };

    explicit RuleListModel(RuleEditorModel &editor, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QModelIndex indexOf(const QUuid &ruleId) const;

private:
    void reload();

    RuleEditorModel &m_editor;
    struct Row {
        QUuid id;
        QString name;
        QString description;
        bool enabled = false;
    };
    QList<Row> m_rows;
};

class RuleListDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace orvelle::ui
