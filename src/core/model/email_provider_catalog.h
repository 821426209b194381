#pragma once
// The mail providers the system presents by brand: for each, the account preset it selects, the
// name, symbol and tint it is shown with, its mail domains, a summary, its app-password page and
// its rank. The list is built once, on first use (thread-safe), with the interface texts of that
// moment, and never changes. Lookups are pure and may run on any thread.
#include "model/email_service_type.h"
#include "model/rgba_color.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace orvelle {

struct EmailProviderBrand {
    EmailServiceType id = EmailServiceType::custom;
    QString displayName;
    QString symbol;
    RgbaColor tint;
    QStringList domains; // lower case
    QString summary;
    std::optional<QUrl> appPasswordURL;
    qint64 priority = 0;

    bool operator==(const EmailProviderBrand &) const = default;
};
size_t qHash(const EmailProviderBrand &brand, size_t seed = 0);

namespace EmailProviderCatalog {

// The ten brands, in rank order.
const QList<EmailProviderBrand> &brands();
// The brand of the address's host (after the first "@", lower-cased, not trimmed): an exact
// domain match first, else the longest domain the host is a subdomain of; none otherwise.
std::optional<EmailProviderBrand> brandForEmail(const QString &email);
// The first brand with this preset; none for custom.
std::optional<EmailProviderBrand> brandFor(EmailServiceType type);

} // namespace EmailProviderCatalog

} // namespace orvelle
