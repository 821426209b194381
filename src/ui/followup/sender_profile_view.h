#pragma once
// SenderProfileView: what the client knows of one correspondent (counts, rank, recent exchanges,
// attachments, co-recipients) and the training of how to treat the sender's mail (a category in
// the contact store, the VIP list in the preferences, a note stored at every change). It never
// composes, blocks, opens or closes itself: it asks the host through its signals. Mail of locked
// private accounts is left out of the history. Main thread; 520 × 640.
#include "model/email_contact.h"
#include "rules/sender_profile.h"

#include <QCoroTask>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace orvelle {
class ContactStore;
class EmailStore;
class PrivateAccountGate;
class SenderProfileService;
class UserPreferences;
} // namespace orvelle

namespace orvelle::ui {

class SenderProfileView : public QWidget
{
    Q_OBJECT
public:
    static constexpr QSize panelSize{520, 640};
    static constexpr int avatarSize = 44;

    // The avatar widget of an address (the reader's avatar view); the panel draws a lettered
    // circle until one is installed.
    using AvatarFactory =
        std::function<QWidget *(const QString &email, int size, bool networkAllowed, QWidget *parent)>;
    static void setAvatarFactory(AvatarFactory factory);

    struct Services {
        SenderProfileService &profiles;
        ContactStore &contacts;
        UserPreferences &preferences;
        EmailStore &store;
        PrivateAccountGate &gate;
    };

    SenderProfileView(Services services, EmailContact contact, std::optional<QUuid> accountIdScope,
                      bool avatarNetworkAllowed = false, QWidget *parent = nullptr);

    // Loads another address (the panel goes back to loading).
    void setContact(EmailContact contact);
    const EmailContact &contact() const { return m_contact; }
    const std::optional<SenderProfile> &profile() const { return m_profile; }
    bool isLoading() const { return m_isLoading; }
    bool isVIPSender() const;

    QCoro::Task<> load();
    QCoro::Task<> reloadProfile();

    // For tests and screenshots.
    QLabel *nameLabel() const { return m_name; }
    QLabel *emailLabel() const { return m_email; }
    QToolButton *closeButton() const { return m_close; }
    QPushButton *composeButton() const { return m_compose; }
    QPushButton *blockButton() const { return m_block; }
    QPushButton *okButton() const { return m_ok; }
    QCheckBox *vipSwitch() const { return m_vip; }
    QPlainTextEdit *noteEditor() const { return m_note; }
    QLabel *consequencesLabel() const { return m_consequences; }
    QToolButton *clearCategoryButton() const { return m_clearCategory; }
    QToolButton *categoryChip(SenderCategory category) const;
    QList<QLabel *> statValues() const { return m_statValues; }
    QList<QWidget *> recentRows() const { return m_recentRows; }
    // Section headers shown, by title text.
    QStringList sectionTitles() const;
    QSize sizeHint() const override { return panelSize; }

Q_SIGNALS:
    void writeToAddressRequested(const orvelle::EmailContact &contact);
    void addBlacklistRequested(const orvelle::EmailContact &contact);
    void messageSelected(const QUuid &messageId);
    void dismissRequested();
    // After a load or reload assigned the profile.
    void profileLoaded();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildContent();
    QHBoxLayout *buildStats(const SenderProfile &p, QWidget *content);
    QVBoxLayout *buildTraining(QWidget *content);
    QVBoxLayout *buildNote(QWidget *content);
    QVBoxLayout *buildRecentMessages(const SenderProfile &p, QWidget *content);
    QVBoxLayout *buildRecentAttachments(const SenderProfile &p, QWidget *content);
    QVBoxLayout *buildCoRecipients(const SenderProfile &p, QWidget *content);
    void updateTraining();
    void chooseCategory(SenderCategory category);
    void clearCategory();
    void setVIP(bool on);
    QWidget *sectionHeader(const QString &symbol, const QString &title, QWidget *parent);

    SenderProfileService &m_profiles;
    ContactStore &m_contacts;
    UserPreferences &m_preferences;
    EmailStore &m_store;
    PrivateAccountGate &m_gate;
    EmailContact m_contact;
    std::optional<QUuid> m_scope;
    std::optional<SenderProfile> m_profile;
    bool m_isLoading = true;
    bool m_loadStarted = false;
    quint64 m_generation = 0;

    QWidget *m_avatarSlot = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_email = nullptr;
    QToolButton *m_close = nullptr;
    QStackedWidget *m_middle = nullptr;
    QScrollArea *m_scroll = nullptr;
    QPushButton *m_compose = nullptr;
    QPushButton *m_block = nullptr;
    QPushButton *m_ok = nullptr;
    QCheckBox *m_vip = nullptr;
    QPlainTextEdit *m_note = nullptr;
    QLabel *m_consequences = nullptr;
    QToolButton *m_clearCategory = nullptr;
    QList<QToolButton *> m_chips;
    QList<QLabel *> m_statValues;
    QList<QWidget *> m_recentRows;
    QStringList m_sectionTitles;
    bool m_avatarNetworkAllowed = false;
};

} // namespace orvelle::ui
