#pragma once
// The bodies a compose window hands over (send, send now, schedule, explicit save, autosave).
// The window notes the plain text at which its HTML body was last produced (the editor's HTML
// report, a signature, a template). An HTML body noted at an older text is rebuilt: from the
// editor's document when it holds bold or italic, otherwise there is none, and the selected HTML
// signature (at send and schedule) builds it from the plain text. So the HTML part always carries
// what the user typed, and there is no HTML part when nothing is styled and no HTML signature is
// selected.
#include "ui/compose/compose_signatures.h"

#include <QString>
#include <optional>
#include <utility>

class QTextDocument;

namespace orvelle::ui {

class ComposeOutgoingBodies
{
public:
    // The HTML body was produced for this plain text.
    void noteHTMLProduced(const QString &bodyText) { m_notedAt = bodyText; }
    const std::optional<QString> &notedAt() const { return m_notedAt; }
    bool isHTMLCurrent(const QString &bodyText) const { return m_notedAt && *m_notedAt == bodyText; }

    // The HTML body for the current text (rebuilt when older than the text).
    std::optional<QString> currentHTML(const QString &bodyText, const std::optional<QString> &htmlBodyText,
                                       const QTextDocument *document) const;
    // The two bodies of a hand-over; withSignature at send and schedule.
    std::pair<QString, std::optional<QString>> finalizeBodiesForSending(const ComposeSignatureState &state,
                                                                        const QTextDocument *document,
                                                                        const std::optional<EmailAccount> &account,
                                                                        bool withSignature) const;

private:
    std::optional<QString> m_notedAt;
};

} // namespace orvelle::ui
