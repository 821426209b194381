/*
 * Stores, reads and removes secrets in the desktop keyring. Each operation converts service and
 * account to UTF-8, passes them with the shared schema as the attributes that identify an item,
 * and turns the outcome into a result object. Errors land in an ErrorHolder, become text in
 * describe(), and are both logged and returned. Nothing is kept between calls except the constant
 * schema.
 */
#include "platform/libsecret_secret_store.h"

#include "platform/log.h"

#include <libsecret/secret.h>

namespace orvelle {

namespace {

// The attribute names must match those passed by the three operations, and the entry with a null
// name ends the list. The schema name takes part in matching, so items stored under another name
// would not be found.
const SecretSchema *schema()
{
    static const SecretSchema s = {
        "com.tarnwick.orvelle.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

// A readable reason from libsecret's error; the secret is never part of it.
QString describe(const char *operation, GError *error)
{
    QString reason = error && error->message ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
    QString text;
    // An error code has a meaning only within its domain, so the domain is compared first.
    if (error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        text = QStringLiteral("the keyring is locked (%1)").arg(reason);
    else if (error && (error->domain == G_IO_ERROR || error->domain == G_DBUS_ERROR))
        text = QStringLiteral("no Secret Service reachable (%1)").arg(reason);
    else
        text = reason;
    return QStringLiteral("Secret Service %1 failed: %2").arg(QLatin1String(operation), text);
}

// Frees the GError on every return path; g_clear_error() does nothing while the pointer is null.
struct ErrorHolder {
    GError *error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
};

} // namespace

SecretStatus LibsecretSecretStore::store(const QString &service, const QString &account, const QByteArray &secret,
                                         const QString &label)
{
    // Named copies keep the UTF-8 bytes alive through the libsecret call, which receives only raw
    // pointers.
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    // Without a label, service "mail" and account "a" give the label "mail a".
    const QByteArray l = (label.isEmpty() ? service + QLatin1Char(' ') + account : label).toUtf8();
    // The explicit length lets the secret contain zero bytes. The value object holds its own copy,
    // released below whether or not storing worked.
    SecretValue *value = secret_value_new(secret.constData(), gssize(secret.size()), "text/plain");
    ErrorHolder holder;
    // Same attributes replace the existing item's secret in place.
    const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, l.constData(), value,
                                                          nullptr, &holder.error, "service", s.constData(),
                                                          "account", a.constData(), nullptr);
    secret_value_unref(value);
    if (!ok) {
        const QString text = describe("store", holder.error);
        log::warning("🔐", "SecretStore", text);
        return SecretStatus::failure(text);
    }
    return SecretStatus::success();
}

SecretReadResult LibsecretSecretStore::read(const QString &service, const QString &account)
{
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    ErrorHolder holder;
    SecretValue *value = secret_password_lookup_binary_sync(schema(), nullptr, &holder.error, "service", s.constData(),
                                                            "account", a.constData(), nullptr);
    // A null value can mean an error or no match, so the error is looked at first.
    if (holder.error) {
        if (value)
            secret_value_unref(value);
        const QString text = describe("read", holder.error);
        log::warning("🔐", "SecretStore", text);
        return SecretReadResult::makeFailed(text);
    }
    if (!value)
        return SecretReadResult::makeNotFound();
    gsize length = 0;
    const gchar *data = secret_value_get(value, &length);
    // Copies the bytes before the unref, which may free the buffer that data points into.
    QByteArray secret(data, qsizetype(length));
    secret_value_unref(value);
    return SecretReadResult::makeFound(std::move(secret));
}

SecretStatus LibsecretSecretStore::remove(const QString &service, const QString &account)
{
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    ErrorHolder holder;
    // FALSE without an error means nothing matched, which is fine.
    secret_password_clear_sync(schema(), nullptr, &holder.error, "service", s.constData(), "account", a.constData(),
                               nullptr);
    if (holder.error) {
        const QString text = describe("remove", holder.error);
        log::warning("🔐", "SecretStore", text);
        return SecretStatus::failure(text);
    }
    return SecretStatus::success();
}

} // namespace orvelle
