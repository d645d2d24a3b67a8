#pragma once
// The geometry of the AI development page body: wide or narrow mode, the sidebar width and the
// heights of the review card, the suggestion menu and the composer, from the body's size.

namespace vorlix {

struct DevelopmentWorkspaceLayout {
  static constexpr double kWideFrom = 760;
  static constexpr double kSidebarMin = 224;
  static constexpr double kSidebarMax = 280;
  static constexpr double kMenuGap = 8;

  bool wide = false;
  double sidebarWidth = 0;    // 0 in narrow mode
  double menuReserve = 0;     // R: kept free for an open menu
  double reviewHeight = 0;    // the review card's limit
  double menuHeight = 0;      // M: the open menu's height
  double composerHeight = 0;  // the composer's limit
};

// `menuShown`: the path mention or the skill menu is open.
DevelopmentWorkspaceLayout developmentWorkspaceLayout(double width, double height, bool menuShown);

}  // namespace vorlix
