#pragma once
// EmailSettingsTab: the settings window's mail tab: a six-segment section picker and the chosen
// section's rows, rebuilt on each switch (no data is loaded by a switch). Built here: reading
// (notifications, display, reading display with themes, font size, line spacing, blank lines and
// automatic translation), sending (automatic reply, signature on replies, undo send) and privacy
// (read receipts, mark-as-read delay, super privacy mode, the image preferences sheet) and filtering
// (junk and blocked-sender filters, the blocked senders of the preferred account, the rule manager
// entry, the label manager), AI (the background analysis switches and the re-analyse button) and data
// (the loading limit and the duplicate clean-up). Every control writes its setting at once;
// a stored value no control offers shows no selection and is not rewritten.
// Main thread only; the preferences and the services must outlive the tab.
#include <QCoroTask>
#include <QMap>
#include <QWidget>
#include <functional>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orvelle {
class EmailAIBackgroundService;
class EmailImageDisplayPreferences;
class EmailJunkFilterService;
class EmailNotificationService;
class EmailStore;
class LabelStore;
class UserPreferences;
} // namespace orvelle

namespace orvelle::ui {

class RemovableRowList;

class EmailSettingsTab : public QWidget
{
    Q_OBJECT
public:
    enum class Section { reading, sending, privacy, filtering, ai, data };
    static QString rawValue(Section section);
    static QList<Section> allSections();

    // Nulls: the shared objects.
    explicit EmailSettingsTab(UserPreferences *preferences = nullptr, EmailNotificationService *notifications = nullptr,
                              EmailImageDisplayPreferences *images = nullptr,
                              EmailJunkFilterService *junkFilter = nullptr, EmailStore *store = nullptr,
                              LabelStore *labels = nullptr, QWidget *parent = nullptr);

    // The rule manager sheet (installed by the settings window from its view slots); none: the
    // rules button does nothing.
    void setRuleSheetOpener(std::function<void(QWidget *parent)> opener) { m_openRuleSheet = std::move(opener); }
    const QString &newBlockedSender() const { return m_newBlockedSender; }
    // The service the re-analyse button asks (none: the shared one).
    void setBackgroundService(EmailAIBackgroundService *service) { m_background = service; }

    Section selectedSection() const { return m_section; }
    void selectSection(Section section);
    const QMap<QString, bool> &imagePreferences() const { return m_imagePreferences; }
    QWidget *sectionContent() const { return m_content; }
    // Opens the image preferences sheet over the tab's copy (refreshed first).
    QWidget *openImagePreferences();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    QWidget *buildReading();
    QList<QPushButton *> addThemePicker(QGroupBox *reading);
    QWidget *buildIgnoredLanguages(QGroupBox *reading, QList<QPair<QString, QCheckBox *>> &languageBoxes);
    QWidget *buildSending();
    QWidget *buildPrivacy();
    QWidget *buildFiltering();
    QGroupBox *buildRulesGroup(QWidget *w);
    QGroupBox *buildLabelsGroup(QWidget *w);
    void showBlockedSenders(RemovableRowList *list, QLabel *none);
    QWidget *buildAI();
    QWidget *buildData();
    QCoro::Task<> reanalyzeTask();

    UserPreferences &m_preferences;
    EmailNotificationService &m_notifications;
    EmailImageDisplayPreferences &m_images;
    EmailJunkFilterService &m_junkFilter;
    EmailStore &m_store;
    LabelStore &m_labels;
    EmailAIBackgroundService *m_background = nullptr;
    QString m_newBlockedSender;
    std::function<void(QWidget *)> m_openRuleSheet;
    Section m_section = Section::reading;
    QMap<QString, bool> m_imagePreferences;
    QButtonGroup *m_picker = nullptr;
    QVBoxLayout *m_holder = nullptr;
    QWidget *m_content = nullptr;
    std::function<void()> m_refreshSection;
};

} // namespace orvelle::ui
