#pragma once
// The compose window's signatures: the state they work on, the menu, the operations that put a
// signature into the bodies or take it out through EmailSignatureService, the rule for inserting
// the default one by itself, the final application at send and schedule, and the HTML preview.
#include "model/email_account.h"
#include "model/email_signature.h"
#include "ui/compose/compose_slot.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

class QMenu;

namespace orvelle {
class UserPreferences;
}

namespace orvelle::ui {

struct ComposeSignatureState {
    ComposeSlot::Kind kind = ComposeSlot::Kind::newMessage;
    QString bodyText;
    std::optional<QString> htmlBodyText;
    std::optional<QUuid> selectedSignatureId;
    QList<EmailSignature> signatures;

    std::optional<EmailSignature> selectedSignature() const;
};

// No account: nothing changes.
void applySignature(ComposeSignatureState &state, const EmailSignature &signature,
                    const std::optional<EmailAccount> &account);
void selectSignature(ComposeSignatureState &state, const EmailSignature &signature,
                     const std::optional<EmailAccount> &account);
void selectNoSignature(ComposeSignatureState &state);
bool shouldInsertDefaultSignature(const ComposeSignatureState &state);
// The two bodies to send; the state is not changed. A plain signature whose escaped text the HTML
// body already holds is not appended to it again.
std::pair<QString, std::optional<QString>> applySelectedSignature(const ComposeSignatureState &state,
                                                                  const QString &body,
                                                                  const std::optional<QString> &htmlBody,
                                                                  const EmailAccount &account);

struct SignatureMenuActions {
    std::function<void()> selectNone;
    std::function<void(const EmailSignature &signature)> select;
    // Runs on the next turn of the event loop, after the menu closed.
    std::function<void()> manage;
};
// Fills the menu: "无签名" and one checkable item per signature (plain-text names), or "没有签名"
// disabled; a divider; "管理签名".
void fillSignatureMenu(QMenu &menu, const ComposeSignatureState &state, const SignatureMenuActions &actions);

// The read-only preview of the selected HTML signature: a header and the rendered block.
class SignaturePreview : public QWidget
{
    Q_OBJECT
public:
    static constexpr int minimumBodyHeight = 92;
    static constexpr int idealBodyHeight = 112;
    static constexpr int maximumBodyHeight = 150;

    // Makes the body view showing the HTML: by default the mail-body view in the reading theme,
    // between the minimum and maximum heights, scrolling a taller block.
    using BodyViewFactory =
        std::function<QWidget *(const QString &html, UserPreferences &preferences, QWidget *parent)>;
    static void setBodyViewFactory(BodyViewFactory factory);

    SignaturePreview(const QString &html, UserPreferences &preferences, QWidget *parent = nullptr);
    QWidget *bodyView() const { return m_body; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_card = nullptr;
    QWidget *m_body = nullptr;
};

} // namespace orvelle::ui
