#pragma once
// MessageHeadersView: the header data of one message in four sections, and the raw header block
// of its source fetched again from the server (BODY.PEEK[], so the message stays unread). The
// source can be copied and saved as .eml: the file goes through a FileChooser (a window-modal
// QFileDialog by default) and is written with QSaveFile without exec bits; a failed write shows
// in the sheet. No mail of a locked account is shown. Closed by dismissRequested().
// Main thread only.
#include "model/email_message.h"

#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace orvelle {
class EmailService;
class EmailViewModel;
} // namespace orvelle

namespace orvelle::ui {

class MessageHeadersView : public QWidget
{
    Q_OBJECT
public:
    // The path to save to, or empty when the user cancelled.
    using FileChooser = std::function<QString(QWidget *parent, const QString &suggestedName)>;

    MessageHeadersView(EmailMessage message, EmailViewModel &viewModel, EmailService *mailService = nullptr,
                       QWidget *parent = nullptr);

    void setFileChooser(FileChooser chooser) { m_chooser = std::move(chooser); }
    bool isLoading() const { return m_loading; }
    const QString &rawHeaders() const { return m_rawHeaders; }
    const std::optional<QByteArray> &rawMessageData() const { return m_raw; }
    QString saveError() const;
    // Rows of the field sections as "label: value", in order (for tests and audits).
    QStringList fieldRows() const { return m_rows; }

    void copyHeaders();
    void copyFullMessage();
    void saveAsEML();

Q_SIGNALS:
    void dismissRequested();
    void loadFinished();

private:
    void load();
    void buildSections();

    EmailMessage m_message;
    EmailViewModel &m_viewModel;
    EmailService *m_mail = nullptr;
    FileChooser m_chooser;
    bool m_loading = true;
    QString m_rawHeaders;
    std::optional<QByteArray> m_raw;
    QStringList m_rows;
    QStackedLayout *m_stack = nullptr;
    QVBoxLayout *m_sections = nullptr;
    QLabel *m_rawText = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_copyAll = nullptr;
    QWidget *m_rawSection = nullptr;
};

} // namespace orvelle::ui
