#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>

namespace vorlix {

// One reason a user may give, with its code as the report sends it.
struct ContentReportReason {
  QString code;
  QString english;
  QString chinese;
};

// The reasons in display order.
const QList<ContentReportReason>& contentReportReasons();

// Completes when the report was accepted; fails otherwise.
using ContentReportSubmit = std::function<QCoro::Task<void>(QString reason, QString details)>;

// The report dialog: a reason to choose, optional details and Submit, with an error line when
// a submission fails (the dialog then stays for another try). It cannot be closed while a
// submission runs. Its own texts follow the string table active at `context` when it opens.
// True when a report was submitted; false when the dialog closed otherwise.
QCoro::Task<bool> showContentReportDialog(QWidget* context, QString description,
                                          ContentReportSubmit submit, QString title);

// Names of the dialog's parts, for whoever needs to find them.
namespace ContentReportDialogParts {
inline constexpr char kDialog[] = "content-report-dialog";
inline constexpr char kTitle[] = "content-report-title";
inline constexpr char kDescription[] = "content-report-description";
inline constexpr char kReasonPrefix[] = "content-report-reason-";  // followed by the code
inline constexpr char kDetails[] = "content-report-details";
inline constexpr char kCounter[] = "content-report-counter";
inline constexpr char kError[] = "content-report-error";
inline constexpr char kCancel[] = "content-report-cancel";
inline constexpr char kSubmit[] = "content-report-submit";
inline constexpr char kProgress[] = "content-report-progress";
}  // namespace ContentReportDialogParts

// Longest details text, in user-perceived characters (grapheme clusters).
inline constexpr int kContentReportDetailsLimit = 1000;

// The first `limit` grapheme clusters of `text` (all of it when it has no more).
QString firstGraphemes(const QString& text, int limit, int* count = nullptr);

}  // namespace vorlix
