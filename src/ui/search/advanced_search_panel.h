#pragma once
// AdvancedSearchPanel: the 520 px popup in which the user edits the window's advanced search
// criteria and starts the search. Every control writes straight into the caller's SearchFilter
// (through the accessors given; no copy is kept); only Search (or Return) runs the caller's
// search, once, and then closes the popup. Closing it otherwise keeps the edits. Showing it fills
// in the default range (the start of today back two days) when both dates are absent. A date
// edit cannot be empty: while its date is absent it shows today and writes only when the user
// picks a date. Chips toggle absent → true → absent (the unread chip through isRead's negation).
// Main thread only.
#include "model/search_filter.h"

#include <QWidget>
#include <functional>

class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace orvelle {
class EmailViewModel;
}

namespace orvelle::ui::search {

struct AdvancedFilterAccess {
    std::function<SearchFilter()> get;
    std::function<void(const SearchFilter &)> set;
    // The view model's advancedFilter and applyAdvancedFilter().
    static AdvancedFilterAccess of(EmailViewModel &viewModel);
};

class AdvancedSearchPanel : public QWidget
{
    Q_OBJECT
public:
    static constexpr int panelWidth = 520;

    AdvancedSearchPanel(AdvancedFilterAccess filter, std::function<void()> onSearch, QWidget *parent = nullptr);

    void applyDefaultDateRange();
    void resetFilter();
    void search();

    QToolButton *chip(const QString &name) const;
    QPushButton *searchButton() const { return m_search; }

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void edit(const std::function<void(SearchFilter &)> &change);
    void refresh();
    QWidget *textField(const QString &icon, const QString &titleKey, QString SearchFilter::*field, QLineEdit **out);
    QWidget *dateField(const QString &titleKey, std::optional<QDateTime> SearchFilter::*field, QDateEdit **picker,
                       QLabel **shown, QToolButton **clear);
    QToolButton *makeChip(const QString &name, const QString &titleKey, const QString &icon,
                          std::function<std::optional<bool>(const SearchFilter &)> read,
                          std::function<void(SearchFilter &, std::optional<bool>)> write);

    AdvancedFilterAccess m_filter;
    std::function<void()> m_onSearch;
    bool m_refreshing = false;
    QLineEdit *m_from = nullptr;
    QLineEdit *m_to = nullptr;
    QLineEdit *m_subject = nullptr;
    QLineEdit *m_keyword = nullptr;
    QDateEdit *m_fromPicker = nullptr;
    QDateEdit *m_toPicker = nullptr;
    QLabel *m_fromShown = nullptr;
    QLabel *m_toShown = nullptr;
    QToolButton *m_fromClear = nullptr;
    QToolButton *m_toClear = nullptr;
    QList<std::pair<QToolButton *, std::function<std::optional<bool>(const SearchFilter &)>>> m_chips;
    QPushButton *m_search = nullptr;
};

} // namespace orvelle::ui::search
