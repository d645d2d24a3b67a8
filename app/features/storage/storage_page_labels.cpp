/*
 * Turns the storage page's enums, codes, sizes and times into display text and icons, decides
 * which menu entries an artifact offers, and computes where masonry cards go. The functions keep
 * no changing state between calls; the language comes from the AppStrings passed in, so a caller
 * has to ask again after a language switch. Larger results build on smaller ones: usageLine
 * formats its amounts with readableBytes, which rounds through realText, and placeMasonry takes
 * its columns from masonryColumnCount. Codes without a case of their own get a general label or
 * icon or are shown as they came.
 */
#include "app/features/storage/storage_page_labels.h"

#include <QTimeZone>

#include <algorithm>
#include <cmath>

#include "app/core/text/app_strings.h"
#include "app/core/text/white_space.h"

namespace vorlix {

QString StoragePageKeys::artifact(const QString& id) { return QStringLiteral("storage-artifact-") + id; }

namespace storage_page {
namespace {

QString pick(const AppStrings& s, const char16_t* en, const char16_t* zh) {
  return pickText(s, QStringView(en), QStringView(zh));
}

// One decimal below 10, none from 10 up; halves away from zero.
QString realText(double value) {
  // Rounding happens before formatting, so the formatter never meets a half: 1.25 becomes 12.5,
  // then 13, then "1.3". The limit is tested on the unrounded value.
  if (value < 10) return QString::number(std::round(value * 10) / 10, 'f', 1);
  return QString::number(std::round(value), 'f', 0);
}

}  // namespace

QString viewLabel(const AppStrings& s, StorageView view) {
  switch (view) {
    case StorageView::all: return pick(s, u"All", u"全部");
    case StorageView::mine: return pick(s, u"Mine", u"我的");
    case StorageView::organization: return pick(s, u"Organization", u"组织内共享");
    case StorageView::shared: return pick(s, u"Shared with me", u"分享给我");
    case StorageView::uploads: return pick(s, u"Uploads", u"上传文件");
    case StorageView::workspace: return pick(s, u"Workspace outputs", u"工作区产物");
    case StorageView::favorites: return pick(s, u"Favorites", u"收藏");
    case StorageView::archived: return pick(s, u"Archived", u"已归档");
    case StorageView::deleted: return pick(s, u"Trash", u"回收站");
  }
  // Reached only by a value outside the cases above. Without a default label, compilers can warn
  // when a new enumerator has no case.
  return {};
}

// An artifact without a source gets an empty category, which matches nothing and ends at "Other",
// as an unknown category does.
QString sourceLabel(const AppStrings& s, const StorageArtifact& artifact) {
  const QString category = artifact.source ? artifact.source->category : QString();
  if (category == QLatin1String("upload")) return pick(s, u"Upload", u"上传");
  if (category == QLatin1String("chat")) return pick(s, u"Chat", u"对话");
  if (category == QLatin1String("studio")) return pick(s, u"Studio", u"工作室");
  if (category == QLatin1String("media")) return pick(s, u"Media", u"媒体");
  if (category == QLatin1String("marketplace")) return pick(s, u"Marketplace", u"应用市场");
  if (category == QLatin1String("cad")) return QStringLiteral("CAD");
  if (category == QLatin1String("agent")) return pick(s, u"Agent", u"智能体");
  return pick(s, u"Other", u"其他");
}

// "queued" is the wait before sending, "pending" the security scan after it. An unknown status is
// returned as its raw code, so the row still shows something.
QString uploadStatusLabel(const AppStrings& s, const QString& status) {
  if (status == QLatin1String("queued")) return pick(s, u"Queued", u"等待上传");
  if (status == QLatin1String("uploading")) return pick(s, u"Upload", u"上传");
  if (status == QLatin1String("processing")) return pick(s, u"Processing", u"处理中");
  if (status == QLatin1String("pending")) return pick(s, u"Scanning", u"安全扫描中");
  if (status == QLatin1String("rejected")) return pick(s, u"Rejected", u"已拒绝");
  if (status == QLatin1String("failed")) return pick(s, u"Failed", u"失败");
  return status;
}

QString sortFieldLabel(const AppStrings& s, StorageSortField field) {
  switch (field) {
    case StorageSortField::updated: return pick(s, u"Updated", u"更新时间");
    case StorageSortField::name: return pick(s, u"Name", u"名称");
    case StorageSortField::type: return pick(s, u"Type", u"类型");
    case StorageSortField::size: return pick(s, u"Size", u"大小");
    case StorageSortField::source: return pick(s, u"Source", u"来源");
  }
  return {};
}

QString layoutLabel(const AppStrings& s, StorageLayout layout) {
  switch (layout) {
    case StorageLayout::block: return pick(s, u"Block", u"瀑布");
    case StorageLayout::grid: return pick(s, u"Grid", u"网格");
    case StorageLayout::list: return pick(s, u"List", u"列表");
  }
  return {};
}

char32_t layoutIcon(StorageLayout layout) {
  switch (layout) {
    case StorageLayout::block: return glyph::block;
    case StorageLayout::grid: return glyph::grid;
    case StorageLayout::list: return glyph::list;
  }
  return glyph::block;
}

QString pageSizeLabel(const AppStrings& s, int size) {
  return s.isChinese() ? QStringLiteral("每页 %1 项").arg(size) : QStringLiteral("%1 per page").arg(size);
}

// An unknown kind gets the last icon, so new kinds still show one. The two code kinds share
// theirs.
char32_t kindIcon(const QString& kind) {
  if (kind == QLatin1String("image")) return 57590;
  if (kind == QLatin1String("video")) return 57765;
  if (kind == QLatin1String("audio")) return 58714;
  if (kind == QLatin1String("document")) return 57548;
  if (kind == QLatin1String("code") || kind == QLatin1String("code_project")) return 57539;
  if (kind == QLatin1String("dataset")) return 58105;
  if (kind == QLatin1String("bundle")) return 58176;
  if (kind == QLatin1String("cad")) return 57441;
  return 57536;
}

// Units step by 1024 and the unit is chosen before rounding: 1536 gives "1.5 KB", while 1048575 is
// still below 1024 KB and gives "1024 KB". GB is the largest unit, so 2048 GB stays in GB.
QString readableBytes(qint64 bytes) {
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
  const double k = double(bytes) / 1024;
  if (k < 1024) return realText(k) + QStringLiteral(" KB");
  const double m = k / 1024;
  if (m < 1024) return realText(m) + QStringLiteral(" MB");
  return realText(m / 1024) + QStringLiteral(" GB");
}

// The day is that of the system's time zone, so one moment can show different dates on two
// machines. Zero padding keeps the parts at a fixed width, and an invalid time gives an empty
// text.
QString shortDate(const QDateTime& time) {
  if (!time.isValid()) return {};
  const QDate date = time.toLocalTime().date();
  return QStringLiteral("%1-%2-%3")
      .arg(date.year(), 4, 10, QLatin1Char('0'))
      .arg(date.month(), 2, 10, QLatin1Char('0'))
      .arg(date.day(), 2, 10, QLatin1Char('0'));
}

// A missing percentage reads as unlimited. A small but real use must not look like none: 0.4 gives
// "<1%", and only 0 gives "0%". Values above 100 are shown as they are, so 130 gives "130%".
QString usagePercentageLabel(const AppStrings& s, const std::optional<StorageUsage>& usage) {
  if (!usage || !usage->percentage) return pick(s, u"Unlimited", u"不限");
  const double p = *usage->percentage;
  if (p > 0 && p < 1) return QStringLiteral("<1%");
  return QString::number(std::round(p), 'f', 0) + QLatin1Char('%');
}

// Returns the filled share from 0 to 1: 45 gives 0.45 and 130 stops at 1. An unlimited plan keeps
// the bar empty even if a percentage is present.
double usageBarValue(const std::optional<StorageUsage>& usage) {
  if (!usage || !usage->percentage || usage->unlimited) return 0;
  return std::clamp(*usage->percentage, 0.0, 100.0) / 100;
}

// Without usage data the line reads as "0 B" used of an unlimited total. An absent limit also
// means unlimited, while a limit of 0 is shown as "0 B".
QString usageLine(const AppStrings& s, const std::optional<StorageUsage>& usage) {
  const QString used = readableBytes(usage ? usage->usedBytes : 0);
  const QString total = usage && usage->limitBytes ? readableBytes(*usage->limitBytes) : pick(s, u"Unlimited", u"不限");
  return s.storageUsedOfTotal(used, total);
}

ContentReportTarget storageReportTarget(const StorageArtifact& artifact) {
  Json content = Json::object();
  content["name"] = artifact.title.toStdString();
  content["kind"] = artifact.kind.toStdString();
  // The key is kept with a null value when there is no URL, so the content has the same keys for
  // every artifact.
  content["content_url"] = artifact.contentUrl ? Json(artifact.contentUrl->toStdString()) : Json(nullptr);
  return ContentReportTarget(QStringLiteral("storage_media"), artifact.id, content);
}

// Same target type and id as storageReportTarget, with the version id and the source kind added to
// the content.
ContentReportTarget storageReportActionTarget(const StorageArtifact& artifact) {
  Json content = Json::object();
  content["name"] = artifact.title.toStdString();
  content["kind"] = artifact.kind.toStdString();
  content["version"] = artifact.version ? Json(artifact.version->id.toStdString()) : Json(nullptr);
  content["content_url"] = artifact.contentUrl ? Json(artifact.contentUrl->toStdString()) : Json(nullptr);
  content["source"] = artifact.source ? Json(artifact.source->kind.toStdString()) : Json(nullptr);
  return ContentReportTarget(QStringLiteral("storage_media"), artifact.id, content);
}

// A run of forbidden characters becomes one dash: "a:*b?" gives "a-b-". Other characters,
// including inner spaces, are kept.
QString safeFilename(const QString& name) {
  static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
  QString out;
  out.reserve(name.size());
  bool inRun = false;
  for (const QChar ch : name) {
    if (forbidden.contains(ch)) {
      if (!inRun) out.append(QLatin1Char('-'));
      inRun = true;
    } else {
      out.append(ch);
      inRun = false;
    }
  }
  // Trimming comes before the empty test, so a name of spaces alone also falls back to "artifact".
  // A name of forbidden characters alone is not empty here, since it has become "-".
  out = trimWhiteSpace(out);
  return out.isEmpty() ? QStringLiteral("artifact") : out;
}

// Splits at commas, full-width commas and line breaks, keeping the order of first appearance: "a,
// b,,a" gives "a" and "b". Duplicates are compared exactly, so "A" and "a" are two tags. Once
// kMaxTags are kept, further ones are dropped silently.
QStringList parseTags(const QString& text) {
  QStringList tags;
  QString piece;
  auto take = [&] {
    const QString tag = trimWhiteSpace(piece);
    // Cleared whether or not the tag is kept, or a rejected piece would run into the next one.
    piece.clear();
    if (!tag.isEmpty() && !tags.contains(tag) && tags.size() < kMaxTags) tags.append(tag);
  };
  for (const QChar ch : text) {
    if (ch == QLatin1Char(',') || ch == QChar(0xFF0C) || ch == QLatin1Char('\n')) {
      take();
    } else {
      piece.append(ch);
    }
  }
  // The last tag has no separator after it, so it is taken here. After a trailing comma the piece
  // is empty and adds nothing.
  take();
  return tags;
}

QString actionFailedText(const AppStrings& s) {
  return pick(s, u"The action failed. Please try again.", u"操作失败，请重试。");
}

QString friendlyError(const AppStrings& s, const QString& code) {
  // The codes with their own text must be tested before the prefixes further down, since both of
  // these start with "artifact_" and would otherwise get the general message.
  if (code == QLatin1String("artifact_replacement_kind_mismatch")) {
    return pick(s, u"The replacement file must match the current artifact type.", u"替换文件类型必须与当前产物类型一致。");
  }
  if (code == QLatin1String("artifact_catalog_unavailable")) {
    return pick(s, u"The artifact catalog is temporarily unavailable.", u"产物目录暂时不可用；现有来源中的内容不受影响。");
  }
  // A full quota is not an outage: it tells the user what to do.
  if (code == QLatin1String("storage_quota_exceeded") || code == QLatin1String("member_storage_quota_exceeded")) {
    return pick(s, u"Storage is full. Free up space or upgrade your plan.", u"存储空间已满，请清理空间或升级套餐。");
  }
  if (code == QLatin1String("file_too_large") || code == QLatin1String("invalid_file_size")) {
    return pick(s, u"File upload failed.", u"文件上传失败。");
  }
  // Internal codes of these families, and an empty one, get the general message. Anything else is
  // returned unchanged, so a text that is already readable passes through.
  if (code.startsWith(QLatin1String("artifact_")) || code.startsWith(QLatin1String("upload_")) ||
      code == QLatin1String("file_required") || code.isEmpty()) {
    return actionFailedText(s);
  }
  return code;
}

// Entries appear in the order they are appended. The artifact's own permissions and fields gate
// most of them; the two flags carry what the caller knows about replacing and about collections.
QList<MenuEntry> menuEntries(const AppStrings& s, const StorageArtifact& a, bool canReplace,
                             bool canManageCollections) {
  using A = StorageArtifactAction;
  QList<MenuEntry> entries;
  // A deleted artifact offers nothing but Restore, whatever its permissions and the flags say.
  if (a.isDeleted()) {
    entries.append({A::restore, glyph::restore, pick(s, u"Restore", u"恢复")});
    return entries;
  }
  const bool manage = a.permissions.manage;
  entries.append({A::report, 57553, pick(s, u"Report AI content", u"举报 AI 内容")});
  if (a.contentUrl) entries.append({A::preview, 57530, pick(s, u"Preview", u"预览")});
  // Needs both an address to fetch and the right to download; Preview above needs only the
  // address.
  if (a.contentUrl && a.permissions.download) entries.append({A::download, 57522, pick(s, u"Download", u"下载")});
  if (a.source && a.source->contextUrl) entries.append({A::source, 57529, pick(s, u"Open source", u"打开来源")});
  if (a.kind == QLatin1String("code_project") || a.kind == QLatin1String("bundle") ||
      a.kind == QLatin1String("dataset") || a.kind == QLatin1String("cad")) {
    entries.append({A::files, 58376, pick(s, u"Browse files", u"浏览文件")});
  }
  entries.append({A::favorite, glyph::favoriteBadge,
                  a.userState.favorited ? pick(s, u"Remove from favorites", u"取消收藏")
                                        : pick(s, u"Add to favorites", u"添加到收藏")});
  // Only an active artifact can have its content replaced, so an archived one loses this entry
  // even for someone who manages it.
  if (manage && canReplace && a.lifecycleState == QLatin1String("active")) {
    entries.append({A::replace, 57669, pick(s, u"Replace content", u"替换内容")});
  }
  if (manage) entries.append({A::versions, 57845, pick(s, u"Version history", u"版本历史")});
  if (manage) entries.append({A::share, 57686, pick(s, u"Sharing and access", u"分享与权限")});
  if (manage) entries.append({A::details, 58204, pick(s, u"Details and tags", u"详情与标签")});
  // Depends on the caller's flag alone, so it can appear for an artifact the user does not manage.
  if (canManageCollections) entries.append({A::collections, glyph::collections, pick(s, u"Artifact collections", u"所属集合")});
  if (manage) entries.append({A::rename, 57957, pick(s, u"Rename", u"重命名")});
  if (manage) {
    // Both directions use the same action and only the label changes, so whoever runs it must read
    // the lifecycle state to know which way to go.
    entries.append({A::archive, 57409,
                    a.lifecycleState == QLatin1String("archived") ? pick(s, u"Restore", u"恢复")
                                                                   : pick(s, u"Archive", u"归档")});
  }
  if (manage) entries.append({A::delete_, glyph::trash, pick(s, u"Delete", u"删除")});
  return entries;
}

// Each limit belongs to the larger count: 767 gives 2 columns and 768 gives 3. The result is at
// least 1, which placeMasonry relies on when it divides by it.
int masonryColumnCount(double width) {
  if (width >= 1536) return 5;
  if (width >= 1280) return 4;
  if (width >= 768) return 3;
  if (width >= 360) return 2;
  return 1;
}

// Each card goes to the column with the smallest height so far. With width 400, gap 10, text
// height 20 and ratios 1, 1.95, 1, there are two columns of 195. The first card is 215 high in
// column 0, the second 120 high in column 1, and the third joins column 1 at top 130, for a total
// height of 345.
MasonryPlacement placeMasonry(const QList<double>& aspectRatios, double width, double gap, double textHeight) {
  MasonryPlacement placement;
  const int n = masonryColumnCount(width);
  const double c = std::max(0.0, (width - gap * (n - 1)) / n);
  // The estimates decide the column; the gaps between cards of a column do not count in them.
  QList<double> heights(n, 0.0);
  // -1 marks a column without cards, so its first card starts at 0 with no gap above it.
  QList<double> bottoms(n, -1.0);
  for (double a : aspectRatios) {
    int column = 0;
    for (int i = 1; i < n; ++i) {
      // The strict comparison leaves a tie with the leftmost column, so equal cards fill a row
      // from left to right.
      if (heights[i] < heights[column]) column = i;
    }
    // The ratio is width over height and must be above zero, as it divides here. The text adds the
    // same height to every card.
    const double h = c / a + textHeight;
    const double top = bottoms[column] < 0 ? 0 : bottoms[column] + gap;
    placement.columnOf.append(column);
    placement.rects.append(QRectF(column * (c + gap), top, c, h));
    heights[column] += h;
    bottoms[column] = top + h;
    // Both lists grow once per ratio, so index i in them is card i of the input. The height
    // follows the lowest bottom edge and has no gap after it.
    placement.height = std::max(placement.height, top + h);
  }
  return placement;
}

}  // namespace storage_page
}  // namespace vorlix
