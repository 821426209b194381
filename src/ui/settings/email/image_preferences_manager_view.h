#pragma once
// ImagePreferencesManagerView: the sheet (600×500) of the remembered remote-image choices: a
// search over the keys, one row per choice (key, shown or not, a delete button) and "清除全部",
// which asks first. Deletions go to EmailImageDisplayPreferences at once and to the caller's copy
// through preferencesChanged. The list is a model with a painted delegate (thousands of choices).
// Main thread only; the store must outlive the sheet.
#include <QAbstractListModel>
#include <QDialog>
#include <QMap>
#include <functional>

class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;

namespace orvelle {
class EmailImageDisplayPreferences;
}

namespace orvelle::ui {

class ImagePreferencesModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { keyRole = Qt::UserRole + 1, showRole };
    using QAbstractListModel::QAbstractListModel;
    void setRows(QList<QPair<QString, bool>> rows);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<QPair<QString, bool>> m_rows;
};

class ImagePreferencesManagerView : public QDialog
{
    Q_OBJECT
public:
    ImagePreferencesManagerView(EmailImageDisplayPreferences &store, QMap<QString, bool> preferences,
                                QWidget *parent = nullptr);

    const QMap<QString, bool> &preferences() const { return m_preferences; }
    QLineEdit *searchField() const { return m_search; }
    QPushButton *clearAllButton() const { return m_clearAll; }
    QPushButton *doneButton() const { return m_done; }
    QListView *list() const { return m_list; }
    bool showsEmptyState() const;
    // The keys listed now, in order.
    QStringList listedKeys() const;

    // Asks before everything is cleared (default: a window-modal message box).
    using ConfirmationHandler = std::function<void(QWidget *parent, QString message, std::function<void(bool)> answer)>;
    void setConfirmationHandler(ConfirmationHandler handler) { m_confirm = std::move(handler); }

    void removeEntry(const QString &key);
    void clearAll();

Q_SIGNALS:
    void preferencesChanged(QMap<QString, bool> preferences);

private:
    void refresh();

    EmailImageDisplayPreferences &m_store;
    QMap<QString, bool> m_preferences;
    ImagePreferencesModel *m_model = nullptr;
    QLineEdit *m_search = nullptr;
    QPushButton *m_clearAll = nullptr;
    QPushButton *m_done = nullptr;
    QListView *m_list = nullptr;
    QStackedWidget *m_stack = nullptr;
    ConfirmationHandler m_confirm;
};

} // namespace orvelle::ui
