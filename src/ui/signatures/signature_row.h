#pragma once
// The signature list's rows: a model over the view model's signatures and SignatureRow, the
// delegate that paints one entry (icon, name as plain text, "默认"/"HTML" badges, a preview of at
// most three lines). The row's menu button is a real widget the list places over each row.
#include "model/email_signature.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

namespace orvelle {
class EmailSignatureViewModel;
}

namespace orvelle::ui {

class SignatureListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { previewRole = Qt::UserRole + 1, isDefaultRole, isHtmlRole, idRole };

    explicit SignatureListModel(EmailSignatureViewModel &viewModel, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    EmailSignature signatureAt(int row) const;

private:
    EmailSignatureViewModel &m_viewModel;
    QList<EmailSignature> m_rows;
};

class SignatureRow : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int verticalPadding = 12 + 8; // the row's own padding plus the list's inset
    static constexpr int horizontalInset = 16;
    static constexpr int iconColumn = 32;
    static constexpr int spacing = 16;
    static constexpr int menuColumn = 32;
    static constexpr int previewLines = 3;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The preview laid out in at most three lines of `width` (the last one elided when cut).
    static QStringList previewLinesFor(const QString &preview, const QFont &font, int width);
};

} // namespace orvelle::ui
