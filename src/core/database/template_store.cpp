/*
 * Keeps the mail templates in a list in memory and mirrors each change to the email_templates
 * table. The constructor fills the list from the table, or seeds it when the table is empty;
 * searches and category filters then work on the list alone. Adding, updating and counting a use
 * change the list first, emit the signal and then write the row, so directly connected slots run
 * before the database is touched. The row writers catch and log database exceptions, which leaves
 * the list as the state the running program sees.
 */
#include "database/template_store.h"

#include "model/localized_text.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"

namespace orvelle {

namespace {
constexpr char kComponent[] = "TemplateStore";

// Keeps an absent text apart from an empty one: nullopt becomes a default SqliteValue, while an
// empty string is passed on as text.
SqliteValue optStr(const std::optional<QString> &s)
{
    return s ? SqliteValue(*s) : SqliteValue();
}

// Accepts a time stored either as a real or as an integer number of seconds. A missing column or a
// value of another kind gives 0.0.
double seconds(const SqliteRow &r, const char *column)
{
    if (!r.contains(QLatin1String(column)))
        return 0.0;
    const SqliteValue &v = r[QLatin1String(column)];
    if (auto d = v.real())
        return *d;
    return double(v.integer().value_or(0));
}
} // namespace

TemplateStore &TemplateStore::shared()
{
    // Created on first use and never deleted, so no destructor runs for it at program exit.
    static TemplateStore *instance = new TemplateStore(EmailDatabase::shared());
    return *instance;
}

TemplateStore::TemplateStore(EmailDatabase &database, QObject *parent) : QObject(parent), m_database(database)
{
    struct Loaded {
        QList<EmailTemplate> templates;
        qint64 rowCount = 0;
    };
    try {
        Loaded loaded = m_database.read([](SqliteConnection &db) {
            Loaded l;
            for (const SqliteRow &r :
                 db.query(QStringLiteral("SELECT * FROM email_templates ORDER BY usage_count DESC, updated_at DESC"))) {
                // Counted before decoding. A table with three unreadable rows gives an empty list
                // but a count of 3, and so is not seeded.
                ++l.rowCount;
                if (auto t = decodeTemplateRow(r))
                    l.templates << *t;
            }
            return l;
        });
        // Assigned only after the read has returned; if it throws, the list stays empty and the
        // seeding below is skipped.
        m_templates = std::move(loaded.templates);
        if (loaded.rowCount == 0)
            seedDefaultTemplates();
    } catch (const std::exception &) {
        // Not knowing what the table holds is no reason to add defaults to it.
    }
}

// Only id, name and body are required, and a row without a usable one of them is dropped.
// Everything else has a fallback: an empty subject, the custom category for a missing or unknown
// one, a usage count of 0.
std::optional<EmailTemplate> TemplateStore::decodeTemplateRow(const SqliteRow &r)
{
    auto text = [&r](const char *column) -> std::optional<QString> {
        return r.contains(QLatin1String(column)) ? r[QLatin1String(column)].text() : std::nullopt;
    };
    const auto idText = text("id");
    const auto id = idText ? uuid::parse(*idText) : std::nullopt;
    const auto name = text("name");
    const auto body = text("body");
    if (!id || !name || !body)
        return std::nullopt;
    EmailTemplate t;
    t.id = *id;
    t.name = *name;
    t.body = *body;
    t.subject = text("subject").value_or(QString());
    t.htmlBody = text("html_body");
    const auto category = text("category");
    t.category = category ? emailTemplateCategoryFromRawValue(*category).value_or(EmailTemplate::Category::custom)
                          : EmailTemplate::Category::custom;
    t.shortcut = text("shortcut");
    t.usageCount = r.contains(QStringLiteral("usage_count")) ? r[QStringLiteral("usage_count")].integer().value_or(0) : 0;
    t.createdAt = clock::fromSeconds(seconds(r, "created_at"));
    t.updatedAt = clock::fromSeconds(seconds(r, "updated_at"));
    return t;
}

// Goes through addTemplate(), so each default is listed, announced and written like a template the
// user adds. The names and texts are looked up once, here, and stored as plain text; a later
// change of language does not alter them.
void TemplateStore::seedDefaultTemplates()
{
    struct Default {
        const char *name;
        const char *subject; // nullptr: empty subject
        const char *body;
        EmailTemplate::Category category;
    };
    const Default defaults[] = {
        {"template.default.ack.name", nullptr, "template.default.ack.body", EmailTemplate::Category::reply},
        {"template.default.thanks.name", nullptr, "template.default.thanks.body", EmailTemplate::Category::reply},
        {"template.default.followup.name", "template.default.followup.subject", "template.default.followup.body",
         EmailTemplate::Category::followUp},
        {"template.default.ooo.name", "template.default.ooo.subject", "template.default.ooo.body",
         EmailTemplate::Category::business},
    };
    QDateTime last;
    for (const Default &d : defaults) {
        // Each default carries a later time than the one before (the clock has ms resolution), so
        // the next start loads them newest first.
        QDateTime now = clock::now();
        // Guards against equal or backward clock readings. If the clock answers 5.000 four times,
        // the templates get 5.000, 5.001, 5.002 and 5.003.
        if (last.isValid() && now <= last)
            now = last.addMSecs(1);
        last = now;
        EmailTemplate t;
        t.id = uuid::create();
        t.name = localized::text(QString::fromLatin1(d.name));
        t.subject = d.subject ? localized::text(QString::fromLatin1(d.subject)) : QString();
        t.body = localized::text(QString::fromLatin1(d.body));
        t.category = d.category;
        t.usageCount = 0;
        t.createdAt = now;
        t.updatedAt = now;
        addTemplate(t);
    }
}

// Appends at the end whatever the usage count; the sorted order comes back with the next load. The
// id is not compared with those already listed.
void TemplateStore::addTemplate(const EmailTemplate &t)
{
    m_templates.append(t);
    Q_EMIT templatesChanged();
    insertTemplateRow(t);
}

// The id selects the entry, and an unknown id changes nothing: no signal, no write. updatedAt is
// stored as the caller set it, not stamped here.
void TemplateStore::updateTemplate(const EmailTemplate &t)
{
    for (EmailTemplate &e : m_templates) {
        if (e.id == t.id) {
            e = t;
            Q_EMIT templatesChanged();
            updateTemplateRow(t);
            return;
        }
    }
}

void TemplateStore::deleteTemplate(const QUuid &id)
{
    if (m_templates.removeIf([&id](const EmailTemplate &t) { return t.id == id; }) > 0)
        Q_EMIT templatesChanged();
    // Runs even when the list held no such template, so a row that the load skipped can still be
    // deleted by its id.
    deleteTemplateRow(id);
}

// Only the id of the argument is used. The count is raised on the listed entry, so a caller's
// stale copy does no harm: with 3 in the copy and 5 in the list, the result is 6.
void TemplateStore::incrementUsage(const EmailTemplate &t)
{
    for (EmailTemplate &e : m_templates) {
        if (e.id == t.id) {
            e.usageCount += 1;
            e.updatedAt = clock::now();
            Q_EMIT templatesChanged();
            updateTemplateRow(e);
            return;
        }
    }
}

// Matches regardless of case in name, body or subject; the HTML body and the shortcut are not
// searched. Hits keep the order of the list, and an empty query returns all of it.
QList<EmailTemplate> TemplateStore::searchTemplates(const QString &query) const
{
    if (query.isEmpty())
        return m_templates;
    const QString q = query.toLower();
    QList<EmailTemplate> out;
    for (const EmailTemplate &t : m_templates)
        if (t.name.toLower().contains(q) || t.body.toLower().contains(q) || t.subject.toLower().contains(q))
            out << t;
    return out;
}

QList<EmailTemplate> TemplateStore::templatesInCategory(EmailTemplate::Category category) const
{
    QList<EmailTemplate> out;
    for (const EmailTemplate &t : m_templates)
        if (t.category == category)
            out << t;
    return out;
}

void TemplateStore::insertTemplateRow(const EmailTemplate &t)
{
    try {
        // Templates are referenced by nothing, so replacing the whole row is safe here.
        m_database.write([&t](SqliteConnection &db) {
            // The values are bound by position, so their order must follow the column list
            // exactly. A row that already has this id is replaced as a whole.
            db.execute(QStringLiteral("INSERT OR REPLACE INTO email_templates (id, name, subject, body, html_body, "
                                      "category, shortcut, usage_count, created_at, updated_at) "
                                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                       SqliteArguments(QList<SqliteValue>{
                           uuid::toText(t.id), t.name, t.subject, t.body, optStr(t.htmlBody), rawValue(t.category),
                           optStr(t.shortcut), t.usageCount, clock::toSeconds(t.createdAt),
                           clock::toSeconds(t.updatedAt)}));
        });
    } catch (const std::exception &e) {
        log::error("❌", kComponent, QStringLiteral("保存模板失败: ") + describe(e));
    }
}

void TemplateStore::updateTemplateRow(const EmailTemplate &t)
{
    try {
        m_database.write([&t](SqliteConnection &db) {
            // created_at is left out on purpose of the statement, so the stored creation time
            // stays. The id is bound last, for the WHERE clause, and an id without a row updates
            // nothing and raises no error.
            db.execute(QStringLiteral("UPDATE email_templates SET name = ?, subject = ?, body = ?, html_body = ?, "
                                      "category = ?, shortcut = ?, usage_count = ?, updated_at = ? WHERE id = ?"),
                       SqliteArguments(QList<SqliteValue>{t.name, t.subject, t.body, optStr(t.htmlBody),
                                                          rawValue(t.category), optStr(t.shortcut), t.usageCount,
                                                          clock::toSeconds(t.updatedAt), uuid::toText(t.id)}));
        });
    } catch (const std::exception &e) {
        log::error("❌", kComponent, QStringLiteral("更新模板失败: ") + describe(e));
    }
}

void TemplateStore::deleteTemplateRow(const QUuid &id)
{
    try {
        m_database.write([&id](SqliteConnection &db) {
            db.execute(QStringLiteral("DELETE FROM email_templates WHERE id = ?"), {uuid::toText(id)});
        });
    } catch (const std::exception &e) {
        log::error("❌", kComponent, QStringLiteral("删除模板失败: ") + describe(e));
    }
}

} // namespace orvelle
