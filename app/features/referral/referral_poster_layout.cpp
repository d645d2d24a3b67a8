// The flow of a design's layout groups: rows and columns that move their elements so that a
// hidden element leaves no hole. Groups never resize, clip, hide or reorder elements.
#include <QHash>
#include <QSet>

#include <algorithm>
#include <optional>
#include <vector>

#include "app/features/referral/referral_poster_models.h"

namespace vorlix {
namespace {

// Places the children of each layout group one after another and returns the design's elements
// with their new positions. The constructor builds the lookups, run() flows the groups that no
// group lists as a child, and resolveGroup works down from there into nested ones. It holds
// references and pointers into the design's group list, so the design and the copy must outlive it
// unchanged.
class GroupFlow {
 public:
  GroupFlow(const ReferralPosterDesign& design, const ReferralPosterCopy& copy, int flowBudget)
      : design_(design), copy_(copy), remainingFlows_(flowBudget) {
    for (qsizetype i = 0; i < design.elements.size(); ++i) elementIndex_.insert(design.elements[i].id, i);
    for (const ReferralPosterLayoutGroup& group : design.layoutGroups) {
      groupIndex_.insert(group.id, &group);
      for (const ReferralPosterLayoutChild& child : group.children) {
        if (child.type == QLatin1String("group")) nestedIds_.insert(child.id);
      }
    }
  }

  // Hidden elements and elements in no flowed group stay in the result at their designed position,
  // and the list keeps the design's order.
  QList<ReferralPosterElement> run() {
    for (const ReferralPosterLayoutGroup& group : design_.layoutGroups) {
      // A nested group gets its origin from its parent, so a group's own x and y count only when
      // no group lists it. Groups that merely list each other in a circle have no starting point
      // here and are not flowed.
      if (!nestedIds_.contains(group.id)) resolveGroup(group.id, group.x, group.y, {});
    }
    QList<ReferralPosterElement> out;
    out.reserve(design_.elements.size());
    for (qsizetype i = 0; i < design_.elements.size(); ++i) {
      const ReferralPosterElement& element = design_.elements[i];
      // Only the element the index names takes the moved copy: an earlier element that shares
      // its id (the built-in QR code appended after a text named "qr-code") stays itself.
      const auto moved = resolved_.constFind(element.id);
      out.append(moved != resolved_.constEnd() && elementIndex_.value(element.id) == i ? *moved : element);
    }
    return out;
  }

 private:
  struct Slot {
    QString id;
    bool isGroup = false;
    double width = 0;
    double height = 0;
  };

  const ReferralPosterElement* element(const QString& id) const {
    const auto it = elementIndex_.constFind(id);
    return it == elementIndex_.constEnd() ? nullptr : &design_.elements[*it];
  }

  const ReferralPosterLayoutGroup* group(const QString& id) const { return groupIndex_.value(id, nullptr); }

  void resolveGroup(const QString& id, double originX, double originY, std::vector<QString> path) {
    // Top-level groups are always flowed; nested ones only while flows remain.
    if (!path.empty() && remainingFlows_ <= 0) return;
    // Top-level flows are counted too: with a budget of 1 the first top-level group uses it up,
    // and its nested groups keep their room in the row but are not flowed. The budget stops groups
    // that list the same nested group several times from multiplying the work at each level.
    --remainingFlows_;
    // The path is copied for each call and holds just the ancestors. A group inside itself
    // therefore ends here, while two siblings may name the same group; the later placement
    // overwrites the earlier one.
    if (std::find(path.begin(), path.end(), id) != path.end()) return;
    path.push_back(id);
    const ReferralPosterLayoutGroup* g = group(id);
    if (!g) return;

    std::vector<Slot> flowSlots;
    for (const ReferralPosterLayoutChild& child : g->children) {
      if (child.type == QLatin1String("element")) {
        const ReferralPosterElement* e = element(child.id);
        // A hidden element, like a nested group without content below, gets no slot, so neither
        // its size nor a gap remains.
        if (e && e->isDisplayed(copy_)) flowSlots.push_back({child.id, false, e->width, e->height});
      } else if (child.type == QLatin1String("group")) {
        const ReferralPosterLayoutGroup* nested = group(child.id);
        if (nested && groupHasContent(child.id, nullptr)) {
          flowSlots.push_back({child.id, true, nested->width, nested->height});
        }
      }
    }
    if (flowSlots.empty()) return;

    const bool row = g->direction == QLatin1String("row");
    const double mainSize = row ? g->width : g->height;
    const double crossSize = row ? g->height : g->width;
    const double mainPadding = row ? g->paddingX : g->paddingY;
    const double crossPadding = row ? g->paddingY : g->paddingX;
    const double innerMain = std::max(mainSize - 2 * mainPadding, 0.0);
    const double innerCross = std::max(crossSize - 2 * crossPadding, 0.0);

    const auto mainOf = [row](const Slot& s) { return row ? s.width : s.height; };
    const auto crossOf = [row](const Slot& s) { return row ? s.height : s.width; };
    const double n = static_cast<double>(flowSlots.size());
    double sum = 0;
    for (const Slot& s : flowSlots) sum += mainOf(s);
    const double gapCount = std::min(n - 1, 1000.0);
    // Example: a row 1000 wide with paddingX 50, gap 20 and children 300 and 200 wide has 900
    // inside and 900 - 500 - 20 = 380 free. With spaceBetween the step is 20 + 380 = 400, so the
    // children start at 50 and 750 and the last ends at 950. With center they start at 240 and
    // 560. Children that overflow leave 0 free and run on from the padding.
    const double free = std::max(innerMain - sum - gapCount * g->gap, 0.0);
    double stepGap = g->gap;
    if (g->justifyContent == QLatin1String("spaceBetween") && flowSlots.size() > 1) stepGap = g->gap + free / (n - 1);
    double startOffset = 0;
    if (g->justifyContent == QLatin1String("center")) startOffset = free / 2;
    if (g->justifyContent == QLatin1String("end")) startOffset = free;
    double cursor = mainPadding + startOffset;

    for (const Slot& slot : flowSlots) {
      // A child larger than the inner cross size gets offset 0 and sticks out at the far side. Any
      // alignItems other than start or end centres.
      const double crossFree = std::max(innerCross - crossOf(slot), 0.0);
      double crossOffset = crossFree / 2;
      if (g->alignItems == QLatin1String("end")) crossOffset = crossFree;
      if (g->alignItems == QLatin1String("start")) crossOffset = 0;
      const double x = row ? originX + cursor : originX + crossPadding + crossOffset;
      const double y = row ? originY + crossPadding + crossOffset : originY + cursor;
      if (slot.isGroup) {
        resolveGroup(slot.id, x, y, path);
      } else {
        ReferralPosterElement moved = *element(slot.id);
        moved.x = x;
        moved.y = y;
        resolved_.insert(slot.id, moved);
      }
      cursor += mainOf(slot) + stepGap;
    }
  }

  // True when a displayed element is found at some depth. The outermost call passes null and uses
  // its own set; a group met again on its own chain counts as empty, which ends a cycle. Answers
  // can be remembered because the design and the copy stay the same for the whole run.
  bool groupHasContent(const QString& id, QSet<QString>* visiting) {
    if (const auto memo = contentMemo_.constFind(id); memo != contentMemo_.constEnd()) return *memo;
    QSet<QString> own;
    QSet<QString>& seen = visiting ? *visiting : own;
    if (seen.contains(id)) return false;
    seen.insert(id);
    bool answer = false;
    if (const ReferralPosterLayoutGroup* g = group(id)) {
      for (const ReferralPosterLayoutChild& child : g->children) {
        if (child.type == QLatin1String("element")) {
          const ReferralPosterElement* e = element(child.id);
          if (e && e->isDisplayed(copy_)) answer = true;
        } else if (child.type == QLatin1String("group")) {
          if (groupHasContent(child.id, &seen)) answer = true;
        }
        if (answer) break;
      }
    }
    seen.remove(id);
    contentMemo_.insert(id, answer);
    return answer;
  }

  const ReferralPosterDesign& design_;
  const ReferralPosterCopy& copy_;
  int remainingFlows_;
  QHash<QString, qsizetype> elementIndex_;  // a later element of an id replaces an earlier one
  QHash<QString, const ReferralPosterLayoutGroup*> groupIndex_;  // likewise for groups
  QSet<QString> nestedIds_;
  QHash<QString, ReferralPosterElement> resolved_;  // the moved copies
  QHash<QString, bool> contentMemo_;
};

}  // namespace

QList<ReferralPosterElement> ReferralPosterDesign::resolvedElements(const ReferralPosterCopy& copy,
                                                                    int flowBudget) const {
  if (layoutGroups.isEmpty()) return elements;
  return GroupFlow(*this, copy, flowBudget).run();
}

}  // namespace vorlix
