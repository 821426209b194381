#pragma once
// The middle column: the header (title and count, search field with advanced search and
// multi-select, filter and sort menus, category tabs), the content (locked, loading, the list or
// empty, in that order) and, in multi-select mode, the bulk action bar. Every control reads or
// writes the window's view model; the pane keeps no state of its own. Main thread only.
#include <QWidget>

class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace orvelle::ui {

class CategoryTabButton;
class EmailView;
class EmptyListPlaceholder;
class LockedListPlaceholder;
class MessageListView;

class MessageListPane : public QWidget
{
    Q_OBJECT
public:
    explicit MessageListPane(EmailView &view, QWidget *parent = nullptr);

    MessageListView *list() const { return m_list; }
    QLineEdit *searchField() const { return m_search; }
    QToolButton *advancedButton() const { return m_advanced; }
    QToolButton *multiSelectButton() const { return m_multi; }
    QToolButton *filterButton() const { return m_filter; }
    QToolButton *sortButton() const { return m_sort; }
    QFrame *advancedPopup() const { return m_popup; }
    QWidget *categoryStrip() const;
    QList<CategoryTabButton *> categoryTabs() const { return m_tabs; }
    QStackedWidget *content() const { return m_content; }
    QWidget *bulkBar() const { return m_bulk; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *countLabel() const { return m_count; }

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void retranslate();
    QHBoxLayout *buildTitleRow();
    QHBoxLayout *buildSearchRow();
    QHBoxLayout *buildFilterRow();
    void buildCategoryTabs();
    QStackedWidget *buildContentStack();
    void buildAdvancedPopup();
    void connectBindings();
    void updateHeader();
    void updateContent();
    void updateSearchField();
    void updateAdvanced();
    void updateMultiSelect();
    void updateMenus();
    void updateTabs();

    EmailView &m_view;
    QLabel *m_title;
    QLabel *m_count;
    QProgressBar *m_loading;
    QWidget *m_searchRow;
    QLineEdit *m_search;
    QToolButton *m_advanced;
    QToolButton *m_multi;
    QToolButton *m_filter;
    QToolButton *m_sort;
    QFrame *m_popup;
    QScrollArea *m_tabsArea = nullptr;
    QList<CategoryTabButton *> m_tabs;
    QStackedWidget *m_content;
    LockedListPlaceholder *m_locked;
    QWidget *m_progress;
    MessageListView *m_list;
    EmptyListPlaceholder *m_empty;
    QWidget *m_bulk = nullptr;
};

} // namespace orvelle::ui
