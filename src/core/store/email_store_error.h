#pragma once
// EmailStoreError: a failure of a store operation, as a value. domain "EmailStore" with codes 1
// (folder not empty), 2 (system folder) and 3 (withdrawn) for the store's own refusals; failures
// of the layers below keep their own readable text and carry the domain "EmailDatabase" or
// "EmailService".
#include "database/email_database_error.h"

#include <QString>
#include <exception>

namespace orvelle {

struct EmailStoreError {
    static inline const QString storeDomain = QStringLiteral("EmailStore");
    static inline const QString databaseDomain = QStringLiteral("EmailDatabase");
    static inline const QString serviceDomain = QStringLiteral("EmailService");

    enum Code { other = 0, folderNotEmpty = 1, systemFolder = 2, withdrawn = 3 };

    QString domain = storeDomain;
    int code = other;
    QString description;

    QString localizedDescription() const { return description; }

    static EmailStoreError folderNotEmptyError() { return {storeDomain, folderNotEmpty, QStringLiteral("无法删除非空文件夹")}; }
    static EmailStoreError systemFolderError() { return {storeDomain, systemFolder, QStringLiteral("系统文件夹不能删除")}; }
    // A database failure, with the database's own description.
    static EmailStoreError database(const std::exception &error) { return {databaseDomain, other, describe(error)}; }
    static EmailStoreError database(const DatabaseJobError &error) { return {databaseDomain, other, error.message}; }
    static EmailStoreError service(const QString &description) { return {serviceDomain, other, description}; }
    static EmailStoreError databaseText(const QString &description) { return {databaseDomain, other, description}; }
    // The one who asked took the request back before it was written; nothing was.
    static EmailStoreError withdrawnError() { return {storeDomain, withdrawn, QStringLiteral("操作已取消，未写入")}; }
    // The store went away while the operation waited.
    static EmailStoreError unavailable() { return {storeDomain, other, QStringLiteral("邮件存储不可用")}; }
};

} // namespace orvelle
