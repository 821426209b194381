/*
 * Picks the HTML part that accompanies the plain text at a hand-over. HTML that still matches the
 * text is used as it is; otherwise it is regenerated or dropped. A signature, when wanted, is
 * applied last, to that result.
 */
#include "ui/compose/compose_outgoing_bodies.h"

#include "signatures/email_signature_service.h"
#include "ui/compose/compose_rich_text.h"

#include <QTextDocument>

namespace orvelle::ui {

std::optional<QString> ComposeOutgoingBodies::currentHTML(const QString &bodyText,
                                                          const std::optional<QString> &htmlBodyText,
                                                          const QTextDocument *document) const
{
    if (!htmlBodyText || isHTMLCurrent(bodyText))
        return htmlBodyText;
    // A document holding other text would yield HTML that disagrees with the plain part, so it is
    // not used.
    if (document && document->toPlainText() == bodyText)
        return composeDocumentHTML(*document);
    return std::nullopt;
}

std::pair<QString, std::optional<QString>>
ComposeOutgoingBodies::finalizeBodiesForSending(const ComposeSignatureState &state, const QTextDocument *document,
                                                const std::optional<EmailAccount> &account, bool withSignature) const
{
    std::optional<QString> html = currentHTML(state.bodyText, state.htmlBodyText, document);
    if (!withSignature || !account)
        return {state.bodyText, html};
    return applySelectedSignature(state, state.bodyText, html, *account);
}

} // namespace orvelle::ui
