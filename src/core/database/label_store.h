#pragma once
// LabelStore: user labels (email_labels) and their links to messages (email_message_labels).
// Holds the list of all labels; labelsChanged() is emitted after each change. Belongs to the main
// thread; operations are coroutines awaiting the database queue. With the database not open they
// end at once with their empty result and no log line; other failures are logged, never thrown.
#include "database/email_database.h"
#include "model/email_label.h"

#include <QCoroTask>
#include <QObject>

namespace orvelle {

class LabelStore : public QObject
{
    Q_OBJECT
public:
    // Created on first use; starts loading the labels without waiting.
    static LabelStore &shared();
    explicit LabelStore(EmailDatabase &database, QObject *parent = nullptr);

    const QList<EmailLabel> &labels() const { return m_labels; }

    // Usage count descending, then name (byte-wise).
    QCoro::Task<void> loadLabels();
    QCoro::Task<std::optional<EmailLabel>> createLabel(QString name, QString colorHex, QString systemImage);
    QCoro::Task<void> updateLabel(EmailLabel label);
    QCoro::Task<void> deleteLabel(EmailLabel label);
    // Links once (OR IGNORE) and counts every application in usage_count.
    QCoro::Task<void> addLabel(EmailLabel label, QUuid messageId);
    QCoro::Task<void> removeLabel(EmailLabel label, QUuid messageId);
    QCoro::Task<QList<EmailLabel>> labelsForMessage(QUuid messageId);

    static EmailLabel decodeLabel(const SqliteRow &row);

Q_SIGNALS:
    void labelsChanged();

private:
    EmailDatabase &m_database;
    QList<EmailLabel> m_labels;
};

} // namespace orvelle
