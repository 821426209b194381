#pragma once
// The main window's detail column for one message and the column that chooses what it shows.
//
// EmailDetailPane holds the fourteen elements of a message's detail as persistent children, in
// their order, each hidden while its condition is false (a hidden widget takes no spacing).
// setMessage re-binds only the elements whose inputs changed, so an unrelated publish builds
// nothing and keeps the scroll position; the marketing analysis runs once per message id and
// body. Cards, chips and strokes are painted; mail-derived text is plain text.
// The cards of other views (action items, privacy, internal note, remote-content banner) come
// from factories the composition installs; without one a labelled placeholder stands in.
// The header's sender button and address chips write to their contact on a click or Enter and
// open the contact menu on a right click or the Menu key; the subject's menu makes rules. What
// belongs to the window (write-to, the sender profile, rules, toolbar actions, attachments) is
// asked for by signal.
//
// EmailDetailColumn is a QStackedWidget of four pages (locked, conversation, message, select)
// that follows the view model and changes page only when the choice does; the conversation page
// is a ConversationDetailView of the selected conversation.
// Main thread only.
#include "model/email_attachment.h"
#include "model/email_contact.h"
#include "model/email_message.h"
#include "rules/email_marketing_insight.h"
#include "ui/reader/detail_contacts.h"
#include "viewmodel/main_view_detail.h"

#include <QCoroTask>
#include <QHash>
#include <QScrollArea>
#include <QStackedWidget>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace orvelle {
class ContactStore;
class EmailJunkFilterService;
class EmailViewModel;
class UserPreferences;
struct ConversationGroup;
} // namespace orvelle

namespace orvelle::ui {

class ConversationDetailView;
class DetailCard;
class EmailAvatarView;
class EmailBodyWebView;
class FlowLayout;

class EmailDetailPane : public QWidget
{
    Q_OBJECT
public:
    // Recipients of one row shown as chips; the rest are counted ("and K more").
    static constexpr qsizetype shownAddressLimit = ui::shownAddressLimit;
    // Chips are made this many per turn of the event loop, so that a long row never holds it.
    static constexpr qsizetype chipBatch = 10;
    // Bodies longer than this (characters, HTML and text together) are analysed and prepared for
    // the body view on a worker: that work is linear in the body and takes the main thread tens of
    // milliseconds per megabyte.
    static constexpr qsizetype workerBodyLength = 64 * 1024;
    using CardFactory = std::function<QWidget *(const EmailMessage &message, QWidget *parent)>;
    struct Factories {
        CardFactory actionItems;
        CardFactory privacyCard;
        CardFactory internalNote;
        CardFactory remoteBanner;
    };

    EmailDetailPane(EmailViewModel &viewModel, UserPreferences &preferences, QWidget *parent = nullptr);
    ~EmailDetailPane() override;

    // Replaces the card factories the set holds; an empty member keeps the current one (the
    // privacy and note cards are built in).
    void setFactories(Factories factories);
    // Where notes typed into the note card are written (the follow-up subsystem's service).
    void setNoteWriter(std::function<QCoro::Task<>(QUuid messageId, QString text)> writer)
    {
        m_noteWriter = std::move(writer);
    }
    void setMessage(const EmailMessage &message);
    // Draws off screen, one font or a few icons per turn of the event loop, the text and icons a
    // message's first showing draws, so that the showing itself finds them loaded and rasterised.
    void prepareDrawing();
    // Re-reads the view model's and the settings' inputs for the shown message.
    void refresh();
    const std::optional<EmailMessage> &message() const { return m_message; }

    QList<mainview::DetailElement> visibleElements() const;
    QWidget *element(mainview::DetailElement element) const { return m_elements.value(int(element)); }
    EmailBodyWebView *bodyView() const { return m_body; }
    // Element widgets built so far in this process (a stability probe for tests).
    static int elementWidgetsBuilt();
    // How many times the marketing analysis ran in this process.
    static int insightRuns();
    // How a confirmed unsubscribe http(s) link is opened (the desktop's handler by default).
    void setUrlOpener(std::function<void(const QUrl &)> opener) { m_opener = std::move(opener); }
    // Asks before an unsubscribe link is handed on; true when the user agreed (a dialog by default).
    void setLinkConfirmation(std::function<bool(const QUrl &)> confirm) { m_confirm = std::move(confirm); }
    void openUnsubscribeLink(const QUrl &url);
    // The contact book and junk filter of the contact menu (null: the shared ones).
    void setContactServices(ContactStore *contacts, EmailJunkFilterService *junkFilter)
    {
        m_contactActions.setServices(contacts, junkFilter);
    }
    const ContactActions &contactActions() const { return m_contactActions; }
    // The contact menu of an address of the shown message (the trained category read now).
    QMenu *contactMenu(const EmailContact &contact, QWidget *parent) const;
    // The subject's context menu: a rule from the subject (only when there is one), from the sender.
    QMenu *subjectMenu(QWidget *parent) const;
    QWidget *senderButton() const;
    QWidget *subjectLabel() const;
    EmailAvatarView *avatar() const { return m_avatar; }

    QWidget *toolbarRow() const { return m_toolbarRow; }
    QToolButton *toolbarButton(mainview::DetailControl control) const { return m_toolButtons.value(int(control)); }
    QWidget *translationStrip() const { return m_strip; }
    // The open buttons of the attachment rows, in list order.
    QList<QToolButton *> attachmentButtons() const { return m_attachmentButtons; }

public Q_SLOTS:
    // The open of that attachment ended (its button is usable again).
    void attachmentOpenFinished(const QUuid &attachmentId);

Q_SIGNALS:
    // The write-to action for a contact (the composition runs the view model's compose steps).
    void writeToRequested(const orvelle::EmailContact &contact, const QString &subject);
    // The sender profile sheet for a contact of the message's account.
    void senderProfileRequested(const QUuid &accountId, const orvelle::EmailContact &contact);
    void retryRequested(const orvelle::EmailMessage &message);
    // A toolbar action for the message displayed at the click (reply, star, delete, ...); layout
    // and translation run in the view model directly.
    void actionRequested(orvelle::mainview::DetailControl control, const orvelle::EmailMessage &message);
    // A rule to create for the message's account (both empty: manage the rules).
    void ruleRequested(const QUuid &accountId, const QString &fromContains, const QString &subjectContains);
    void attachmentOpenRequested(const orvelle::EmailAttachment &attachment, const orvelle::EmailMessage &message);
    // The AI notice's button: the settings on their AI model tab.
    void aiSettingsRequested();

private:
    QWidget *buildElement(mainview::DetailElement element);
    void buildHeaderElement(QWidget *box, QVBoxLayout *v);
    void buildSubjectAndSender(QVBoxLayout *details);
    void buildSummaryElement(QWidget *box, QVBoxLayout *v);
    void buildNoticeElement(QWidget *box, QVBoxLayout *v);
    void buildInsightElement(QWidget *box, QVBoxLayout *v);
    void buildTruncatedElement(QWidget *box, QVBoxLayout *v);
    void buildBodyElement(QWidget *box, QVBoxLayout *v);
    void buildBodyStatusElement(QWidget *box, QVBoxLayout *v);
    void bindHeader(const EmailMessage &m);
    void bindAddressRow(int row, const QString &labelKey, const QList<EmailContact> &contacts);
    void bindSummary(const EmailMessage &m);
    void bindTags(const EmailMessage &m);
    // The next batch of a row's chips; the rest follow in later turns.
    void addChips(int row);
    void bindInsight(const EmailMessage &m);
    void applyInsight(const EmailMarketingInsight &insight);
    // The shown form of the body; prepared on a worker for a long body (the preview meanwhile).
    mainview::BodyChoice preparedBody(const EmailMessage &m);
    void bindBody(const EmailMessage &m);
    void bindStatus(const EmailMessage &m);
    void bindAttachments(const EmailMessage &m);
    void replaceCard(mainview::DetailElement element, const CardFactory &factory, const EmailMessage &m);
    bool elementHasContent(mainview::DetailElement element) const;
    // Shows the elements the pane calls for that have something to show.
    void syncElementPlaces();
    void bindToolbar(const EmailMessage &m);
    static void setToolbarButtonState(QToolButton *b, const mainview::ToolbarControl &c);
    void runControl(mainview::DetailControl control);
    void popUp(QMenu *menu, QWidget *anchor, const QPoint &at);

    EmailViewModel &m_viewModel;
    UserPreferences &m_preferences;
    Factories m_factories;
    QVBoxLayout *m_layout = nullptr;
    QHash<int, QWidget *> m_elements;
    std::optional<EmailMessage> m_message;
    QList<mainview::DetailElement> m_visible;
    EmailBodyWebView *m_body = nullptr;
    // Header parts.
    DetailCard *m_headerCard = nullptr;
    EmailAvatarView *m_avatar = nullptr;
    ContactActions m_contactActions;
    QLabel *m_subject = nullptr;
    QToolButton *m_sender = nullptr;
    QWidget *m_addressRows[3] = {};
    FlowLayout *m_addressFlows[3] = {};
    QLabel *m_addressMore[3] = {};
    // The addresses each row shows as chips, and the binding they belong to.
    QList<EmailContact> m_addressChips[3];
    quint64 m_addressSerial[3] = {};
    QLabel *m_date = nullptr;
    QWidget *m_badges = nullptr;
    QLabel *m_summaryText = nullptr;
    FlowLayout *m_tagFlow = nullptr;
    QLabel *m_noticeText = nullptr;
    DetailCard *m_insightCard = nullptr;
    QLabel *m_insightSymbol = nullptr;
    QLabel *m_insightTitle = nullptr;
    QLabel *m_insightReason = nullptr;
    QToolButton *m_unsubscribe = nullptr;
    QLabel *m_truncatedText = nullptr;
    QLabel *m_statusText = nullptr;
    QToolButton *m_retry = nullptr;
    QWidget *m_spinner = nullptr;
    QVBoxLayout *m_attachmentRows = nullptr;
    QLabel *m_attachmentTitle = nullptr;
    QList<QToolButton *> m_attachmentButtons;
    QWidget *m_toolbarRow = nullptr;
    QHash<int, QToolButton *> m_toolButtons;
    QList<mainview::ToolbarControl> m_toolbarShape;
    // The message the toolbar's buttons were made for (the rules menu holds its sender and subject).
    QUuid m_toolbarMessage;
    DetailCard *m_bodyCard = nullptr;
    QWidget *m_strip = nullptr;
    QLabel *m_stripText = nullptr;
    QLabel *m_stripSymbol = nullptr;
    QToolButton *m_showOriginal = nullptr;
    QLabel *m_loadingText = nullptr;
    QWidget *m_failureBlock = nullptr;
    std::optional<QUuid> m_autoTranslated;
    std::function<QCoro::Task<>(QUuid, QString)> m_noteWriter;
    // What each element was last bound to.
    QString m_insightKey;
    quint64 m_insightSerial = 0;
    // The body as prepared for the body view, and what it was prepared from.
    QString m_bodyKey;
    mainview::BodyChoice m_bodyChoice;
    QList<QUrl> m_unsubscribeLinks;
    std::function<void(const QUrl &)> m_opener;
    std::function<bool(const QUrl &)> m_confirm;
};

class EmailDetailColumn : public QStackedWidget
{
    Q_OBJECT
public:
    enum Page { lockedPage = 0, conversationPage = 1, messagePage = 2, selectPage = 3 };

    EmailDetailColumn(EmailViewModel &viewModel, UserPreferences &preferences, QWidget *parent = nullptr);

    ConversationDetailView *conversationView() const { return m_conversation; }
    EmailDetailPane *pane() const { return m_pane; }
    QScrollArea *messageScroll() const { return m_scroll; }
    mainview::DetailColumnContent content() const { return m_content; }
    // Follows the view model (connected to its stateChanged).
    void sync();
    // From the first showing of a column in the process to its pane's drawing prepared off screen
    // (the caches it fills are the process's): the window's first frames, the list's rows among
    // them, come first.
    static constexpr std::chrono::milliseconds prepareDelay{300};

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showSelectText();

    EmailViewModel &m_viewModel;
    EmailDetailPane *m_pane = nullptr;
    QLabel *m_select = nullptr;
    ConversationDetailView *m_conversation = nullptr;
    QScrollArea *m_scroll = nullptr;
    mainview::DetailColumnContent m_content = mainview::DetailColumnContent::placeholder;
};

} // namespace orvelle::ui
