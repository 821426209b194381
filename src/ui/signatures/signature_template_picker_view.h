#pragma once
// SignatureTemplatePickerView: the sheet that offers the gallery's designs as the start of a new
// signature: a sidebar of the five style categories and the chosen category's cards in an
// adaptive grid. A card's button calls onSelect with its design and nothing else (the presenter
// closes the sheet); "取消" closes without a choice. Cards are rebuilt on each category switch,
// and a card's web view is made only when it comes near the visible area. Main thread only.
#include "signatures/signature_picker_model.h"
#include "ui/signatures/signature_sheet_services.h"

#include <QDialog>
#include <QPointer>
#include <functional>

class QListWidget;
class QPushButton;
class QScrollArea;

namespace orvelle {
class EmailSignatureViewModel;
}

namespace orvelle::ui {

class TemplatePreviewCard;

class SignatureTemplatePickerView : public QDialog
{
    Q_OBJECT
public:
    static constexpr int sidebarRowHeight = 28;

    SignatureTemplatePickerView(EmailSignatureViewModel &viewModel,
                                std::function<void(const EmailSignatureTemplate &)> onSelect,
                                SignatureSheetServices services = {}, QWidget *parent = nullptr);

    const QString &selectedCategory() const { return m_selectedCategory; }
    void setSelectedCategory(const QString &category);
    QList<SignatureTemplateCategory> categorizedTemplates() const;
    const QList<EmailSignatureTemplate> &templates() const { return m_templates; }
    QList<TemplatePreviewCard *> cards() const { return m_cards; }
    QListWidget *sidebar() const { return m_sidebar; }
    QPushButton *cancelButton() const { return m_cancel; }
    void setOnSelect(std::function<void(const EmailSignatureTemplate &)> onSelect) { m_onSelect = std::move(onSelect); }
    // Tests may give a catalogue of their own (designs missing from the category lists).
    void setTemplates(QList<EmailSignatureTemplate> templates);

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildSidebar();
    void rebuildCards();
    void loadVisiblePreviews();
    void retranslate();

    QPointer<EmailSignatureViewModel> m_viewModel;
    std::function<void(const EmailSignatureTemplate &)> m_onSelect;
    SignatureSheetServices m_services;
    QString m_selectedCategory = SignaturePickerModel::firstCategory;
    QList<EmailSignatureTemplate> m_templates;
    QListWidget *m_sidebar = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_grid = nullptr;
    QList<TemplatePreviewCard *> m_cards;
    QPushButton *m_cancel = nullptr;
};

} // namespace orvelle::ui
