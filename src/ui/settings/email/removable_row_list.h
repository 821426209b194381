#pragma once
// RemovableRowList: a long list of plain-text rows (blocked senders, labels), each with an
// optional leading symbol or colour dot, an optional trailing count and a delete mark. One list
// view over a model, painted by a delegate, so thousands of rows cost no widgets. A click on the
// delete mark, or Delete/Backspace on the current row, asks removeRequested(row). The view grows
// with its rows up to maximumListHeight and scrolls beyond. Main thread only.
#include <QColor>
#include <QListView>
#include <QVariant>

namespace orvelle::ui {

class RemovableRowList : public QListView
{
    Q_OBJECT
public:
    static constexpr int rowHeight = 30;
    static constexpr int maximumListHeight = 320;

    struct Row {
        QString text;   // shown as plain text
        QString detail; // trailing count or note; empty: none
        QString symbol; // leading symbol; empty: the dot, if any
        QColor dot;     // leading colour dot when valid
        QVariant key;   // what the owner identifies the row by
    };

    explicit RemovableRowList(QWidget *parent = nullptr);

    void setRows(QList<Row> rows);
    const QList<Row> &rows() const;
    QStringList rowTexts() const;
    // The delete mark's rectangle of a row, in viewport coordinates.
    QRect deleteRect(int row) const;
    // The accessible name and tooltip of the delete mark.
    void setDeleteText(const QString &text);
    const QString &deleteText() const { return m_deleteText; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void removeRequested(int row);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    class Model;
    class Delegate;
    Model *m_model = nullptr;
    QString m_deleteText;
};

} // namespace orvelle::ui
