/*
 * Turns the body's size and the menu state into the page's measurements, a pure calculation that
 * keeps nothing between calls.
 */
#include "app/features/ai_development/development_workspace_layout.h"

#include <algorithm>

namespace vorlix {

DevelopmentWorkspaceLayout developmentWorkspaceLayout(double width, double height, bool menuShown) {
  DevelopmentWorkspaceLayout layout;
  layout.wide = width >= DevelopmentWorkspaceLayout::kWideFrom;
  if (layout.wide) {
    layout.sidebarWidth =
        std::clamp(width * 0.23, DevelopmentWorkspaceLayout::kSidebarMin, DevelopmentWorkspaceLayout::kSidebarMax);
  }
  // At height 800 with a menu open the reserve is 240, which leaves the review 360 - 240 = 120 and
  // the menu 232.
  layout.menuReserve = menuShown ? std::clamp(height * 0.3, 0.0, 300.0) : 0.0;
  layout.reviewHeight = std::max(0.0, height * 0.45 - layout.menuReserve);
  layout.menuHeight = std::clamp(layout.menuReserve - DevelopmentWorkspaceLayout::kMenuGap, 0.0, 300.0);
  layout.composerHeight = height * 0.52;
  return layout;
}

}  // namespace vorlix
