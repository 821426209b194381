#pragma once
// SignaturePreviewView: the preview sheet of the signature editor, "签名预览". The content is
// rendered for the account (name, address, date and time filled in; unfilled variables' rows
// dropped) each time the sheet is shown; when the account is gone from the central store the
// content shows as written. HTML goes into the mail-body web view, sanitised, with no script and
// no navigation, remote images loading (the user's own content); plain text is a plain label.
// Main thread only.
#include "ui/signatures/signature_sheet_services.h"

#include <QDialog>
#include <QUuid>

class QLabel;

namespace orvelle::ui {

class EmailBodyWebView;

class SignaturePreviewView : public QDialog
{
    Q_OBJECT
public:
    SignaturePreviewView(QString content, bool isHtml, QUuid accountId, SignatureSheetServices services = {},
                         QWidget *parent = nullptr);

    QString renderedContent() const;
    // The web view (HTML) or the label (plain); the other is null.
    EmailBodyWebView *webView() const { return m_web; }
    QLabel *textLabel() const { return m_label; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    QString m_content;
    bool m_isHtml;
    QUuid m_accountId;
    SignatureSheetServices m_services;
    EmailBodyWebView *m_web = nullptr;
    QLabel *m_label = nullptr;
};

} // namespace orvelle::ui
