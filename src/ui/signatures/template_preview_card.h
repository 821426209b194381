#pragma once
// TemplatePreviewCard: one gallery design in the picker: a 140-pixel web preview of previewHTML,
// the design's name and description, and "使用此模板". The web view is made only when the picker
// says the card came near the visible area (ensurePreview), so a category never renders more
// previews than it has designs. The preview follows the central store's accounts.
// Main thread only.
#include "signatures/email_signature_templates.h"
#include "ui/signatures/signature_sheet_services.h"

#include <QFrame>
#include <functional>

class QPushButton;

namespace orvelle::ui {

class EmailBodyWebView;

class TemplatePreviewCard : public QFrame
{
    Q_OBJECT
public:
    static constexpr int previewHeight = 140;

    TemplatePreviewCard(EmailSignatureTemplate design, std::function<void()> onSelect,
                        SignatureSheetServices services = {}, QWidget *parent = nullptr);

    const EmailSignatureTemplate &design() const { return m_design; }
    // The design filled with the preferred account's values (or the samples), sanitised.
    QString previewHTML() const;
    // Makes the web view (once) and shows the preview.
    void ensurePreview();
    EmailBodyWebView *webView() const { return m_web; }
    // The preview's page finished at least once.
    bool previewRendered() const { return m_rendered; }
    QPushButton *selectButton() const { return m_select; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refreshPreview();

    EmailSignatureTemplate m_design;
    std::function<void()> m_onSelect;
    SignatureSheetServices m_services;
    QWidget *m_previewFrame = nullptr;
    EmailBodyWebView *m_web = nullptr;
    QPushButton *m_select = nullptr;
    bool m_rendered = false;
};

} // namespace orvelle::ui
