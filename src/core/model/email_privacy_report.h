#pragma once
// Result of the privacy analysis of one message: trackers, risky links, the sender verdict and
// text aimed at AI assistants. Plain values with no JSON form; equal (and hashed) field by field,
// texts by canonical equivalence. Links and hits draw a fresh id at construction, so two findings
// built from the same values are not equal (a copy is).
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>

namespace orvelle {

struct SuspiciousLink {
    enum class Reason { displayMismatch, ipAddress, urlShortener, punycode, insecureScheme };

    QUuid id;
    QUrl url; // where the link really leads
    std::optional<QString> displayText;
    Reason reason = Reason::displayMismatch;

    SuspiciousLink(QUrl url, std::optional<QString> displayText, Reason reason);

    // Localised reason text ("privacy.link.reason.<raw>", built-in Chinese fallback).
    QString reasonText() const;
    bool operator==(const SuspiciousLink &other) const;
};

QString rawValue(SuspiciousLink::Reason reason);
std::optional<SuspiciousLink::Reason> suspiciousLinkReasonFromRawValue(const QString &raw);

struct SenderTrustCheck {
    // A case with the texts it carries; only the texts of the case are meaningful.
    struct Status {
        enum class Case { clean, replyToDomainMismatch, displayNameMimicsEmail, both };
        Case kind = Case::clean;
        QString fromDomain;
        QString replyToDomain;
        QString fakedEmail;
        QString actualDomain;

        static Status clean() { return {}; }
        static Status replyToDomainMismatch(QString fromDomain, QString replyToDomain);
        static Status displayNameMimicsEmail(QString fakedEmail, QString actualDomain);
        static Status both(QString replyToDomain, QString fakedEmail, QString fromDomain);

        // The carried texts in the case's order.
        QStringList carriedTexts() const;
        // The localised sentence explaining the case; absent for clean.
        std::optional<QString> summary() const;
        bool operator==(const Status &other) const;
    };

    Status status;

    bool isSuspicious() const { return status.kind != Status::Case::clean; }
    bool operator==(const SenderTrustCheck &other) const { return status == other.status; }
};

struct PromptInjectionHit {
    enum class Kind { directInstruction, hiddenText, systemFence, zeroWidthChars };

    QUuid id;
    Kind kind = Kind::directInstruction;
    QString snippet;

    PromptInjectionHit(Kind kind, QString snippet);

    // Localised kind text ("privacy.injection.kind.<raw>", built-in Chinese fallback).
    QString kindText() const;
    bool operator==(const PromptInjectionHit &other) const;
};

QString rawValue(PromptInjectionHit::Kind kind);
std::optional<PromptInjectionHit::Kind> promptInjectionKindFromRawValue(const QString &raw);

struct EmailPrivacyReport {
    qint64 trackerCount = 0;
    QList<SuspiciousLink> suspiciousLinks;
    SenderTrustCheck senderTrust;
    QList<PromptInjectionHit> injection;

    // False only with no tracker (count below 1), no link, a clean sender and no hit.
    bool hasFindings() const;
    // trackerCount (as it is) + links + hits + 1 for a suspicious sender.
    qint64 findingCount() const;
    bool operator==(const EmailPrivacyReport &other) const;
};

size_t qHash(const SuspiciousLink &link, size_t seed = 0);
size_t qHash(const SenderTrustCheck::Status &status, size_t seed = 0);
size_t qHash(const SenderTrustCheck &check, size_t seed = 0);
size_t qHash(const PromptInjectionHit &hit, size_t seed = 0);
size_t qHash(const EmailPrivacyReport &report, size_t seed = 0);

} // namespace orvelle
