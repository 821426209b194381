#pragma once
// EmailProviderPicker: the sheet in which the user picks the kind of account to add: one card per
// brand of the provider catalogue, in its order, then a card for custom servers. A choice calls
// onSelect once, then closes the sheet; Cancel and Escape close it without calling anything.
// Cards flow in columns of 160 to 240 px. Main thread only.
#include "model/email_service_type.h"

#include <QAbstractButton>
#include <QDialog>
#include <QList>
#include <functional>

class QGridLayout;

namespace orvelle::ui {

// One card: tile with the symbol in the tint, name, summary; a stronger fill under the pointer.
class ProviderCard : public QAbstractButton
{
    Q_OBJECT
public:
    ProviderCard(EmailServiceType provider, QString name, QString summary, QString symbol, QColor tint,
                 QWidget *parent = nullptr);
    EmailServiceType provider() const { return m_provider; }
    bool isHovered() const { return m_hovered; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    EmailServiceType m_provider;
    QString m_name;
    QString m_summary;
    QString m_symbol;
    QColor m_tint;
    bool m_hovered = false;
};

class EmailProviderPicker : public QDialog
{
    Q_OBJECT
public:
    static constexpr int minimumCellWidth = 160;
    static constexpr int maximumCellWidth = 240;
    static constexpr int spacing = 14;
    static constexpr int inset = 20;

    explicit EmailProviderPicker(std::function<void(EmailServiceType)> onSelect, QWidget *parent = nullptr);

    QList<ProviderCard *> cards() const { return m_cards; }
    int columnCount() const { return m_columns; }
    // Columns for a sheet of this width.
    static int columnsForWidth(int sheetWidth);
    // Calls onSelect with the preset, then closes the sheet.
    void select(EmailServiceType provider);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout(int columns);
    std::function<void(EmailServiceType)> m_onSelect;
    bool m_selected = false;
    QList<ProviderCard *> m_cards;
    QGridLayout *m_grid = nullptr;
    int m_columns = 0;
};

} // namespace orvelle::ui
