#pragma once
// The attachment list of the compose window: a caption and one row per attachment of the window's
// draft (icon, file name, size, a remove button named after the file).
#include "model/email_attachment.h"

#include <QList>
#include <QUuid>
#include <QWidget>

class QVBoxLayout;

namespace orvelle::ui {

class AttachmentRow : public QWidget
{
    Q_OBJECT
public:
    explicit AttachmentRow(const EmailAttachment &attachment, QWidget *parent = nullptr);
    const QUuid &attachmentId() const { return m_id; }

Q_SIGNALS:
    void removeRequested(const QUuid &attachmentId);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QUuid m_id;
};

class AttachmentsSection : public QWidget
{
    Q_OBJECT
public:
    explicit AttachmentsSection(QWidget *parent = nullptr);
    // Rebuilds the rows in the list's order; hidden when the list is empty.
    void setAttachments(const QList<EmailAttachment> &attachments);
    QList<AttachmentRow *> rows() const;

Q_SIGNALS:
    void removeRequested(const QUuid &attachmentId);

private:
    QVBoxLayout *m_rows = nullptr;
};

} // namespace orvelle::ui
