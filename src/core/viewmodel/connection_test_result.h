#pragma once
// The outcome of an account form's connection test: one line overall and one per stage, in the
// order the mail service ran them. Plain values; a stage's id is new for every result.
#include <QList>
#include <QString>
#include <QUuid>

namespace orvelle {

struct ConnectionTestStageResult {
    QUuid id;
    QString name;
    bool success = false;
    QString detail;
};

struct ConnectionTestResult {
    bool success = false;
    QString message;
    // Empty when the test stopped before any stage ran.
    QList<ConnectionTestStageResult> stages;
};

} // namespace orvelle
