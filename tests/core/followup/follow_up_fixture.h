#pragma once
// A follow-up service over its own database and settings file, with a virtual clock, a recording
// notification centre, an action item store and a lock gate of its own. Messages are saved in two
// folders of one account and loaded into the store on demand.
#include "action_store_fixture.h"
#include "followup/email_follow_up_service.h"
#include "followup/email_internal_note_service.h"
#include "platform/memory_secret_store.h"
#include "preferences/user_preferences.h"

namespace orvelle::test {

struct FollowUpFixture {
    ActionStoreFixture base;
    UserPreferences preferences{base.store.defaults(), std::make_shared<MemorySecretStore>()};
    EmailFollowUpService service{
        {&base.store.db(), &base.store.store(), &preferences, &base.actions, &base.gate, &base.center}};
    EmailInternalNoteService notes{&base.store.db(), &base.store.store()};
    EmailFolder archive;

    FollowUpFixture()
    {
        archive = base.store.addFolder(base.account, QStringLiteral("Archive"), EmailFolderType::archive);
        await(base.store.store().loadFolders());
    }
    EmailStore &store() { return base.store.store(); }
    StoreFixture &rows() { return base.store; }
    RecordingNotificationCenter &center() { return base.center; }
    QDateTime now() const { return clock::now(); }

    // A message in the inbox (and, with `copy`, the same mail in the archive).
    EmailMessage add(const QString &subject, bool copy = false, std::optional<QUuid> accountId = std::nullopt)
    {
        static int n = 0;
        ++n;
        const QUuid account = accountId.value_or(base.account);
        const QString messageId = QStringLiteral("<m%1@example.org>").arg(n);
        EmailMessage m = StoreFixture::message(account, base.inbox.id, n, messageId);
        m.subject = subject;
        base.store.save(m);
        if (copy) {
            EmailMessage c = StoreFixture::message(account, archive.id, n, messageId);
            c.subject = subject;
            base.store.save(c);
            m_copies.insert(m.id, c.id);
        }
        return m;
    }
    std::optional<QUuid> copyOf(const QUuid &id) const { return m_copies.value(id); }
    void loadAll()
    {
        await(store().loadMessages(base.inbox.id));
        await(store().loadMessages(archive.id));
    }
    void setColumn(const QUuid &id, const QString &column, const SqliteValue &value)
    {
        base.store.db().write([&](SqliteConnection &c) {
            c.execute(QStringLiteral("UPDATE email_messages SET %1 = ? WHERE id = ?").arg(column),
                      {value, uuid::toText(id)});
        });
    }
    SqliteValue column(const QUuid &id, const QString &column)
    {
        return base.store.db().read([&](SqliteConnection &c) {
            return c.scalar(QStringLiteral("SELECT %1 FROM email_messages WHERE id = ?").arg(column),
                            {uuid::toText(id)});
        });
    }
    // Advances one check interval and waits for the check to end.
    bool tick()
    {
        QSignalSpy finished(&service, &EmailFollowUpService::checksFinished);
        base.scheduler.advance(EmailFollowUpService::checkInterval);
        return !finished.isEmpty() || finished.wait(10000);
    }
    QStringList bodies() const
    {
        QStringList out;
        for (const NotificationRequest &r : base.center.added())
            out.append(r.content.body);
        return out;
    }

private:
    QHash<QUuid, QUuid> m_copies;
};

} // namespace orvelle::test
