/*
 * Builds the project list's page once: a frameless scroll area around a centred column of heading,
 * status rows, card grid and load-more button. The widgets passed in are taken over by the layouts
 * they are put into, so the caller keeps pointers but no longer owns them. The accessors hand out
 * the pieces that are updated later without building the page again.
 */
#include "app/features/studio/desktop/tovaro_desktop_projects.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/studio/desktop/studio_desktop_pieces.h"

namespace vorlix {

TovaroDesktopProjects::TovaroDesktopProjects(const QString& description, QList<QWidget*> header,
                                             QList<QWidget*> cards, QWidget* createButton, QWidget* loadMoreButton,
                                             QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("tovaro-desktop-projects"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("tovaro-projects-scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  outer->addWidget(scroll);
  auto* page = new QWidget;
  auto* centring = new QHBoxLayout(page);
  centring->setContentsMargins(24, 24, 24, 24);
  content_ = new QWidget(page);
  content_->setObjectName(QStringLiteral("tovaro-projects-content"));
  content_->setMaximumWidth(kMaxContentWidth);
  // The content alone has a stretch factor, so it grows first; once it is at its maximum the two
  // zero stretches share the rest. A 1600 px page leaves 1552 inside the margins, so 1480 for the
  // content and 36 on each side.
  centring->addStretch(0);
  centring->addWidget(content_, 1);
  centring->addStretch(0);
  scroll->setWidget(page);

  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  auto* heading = new QWidget(content_);
  heading->setObjectName(QStringLiteral("tovaro-projects-heading"));
  auto* row = new QHBoxLayout(heading);
  row->setContentsMargins(0, 0, 0, 0);
  description_ = new QLabel(description, heading);
  description_->setObjectName(QStringLiteral("tovaro-projects-description"));
  description_->setTextFormat(Qt::PlainText);
  description_->setWordWrap(true);
  description_->setFont(themeOf(this).text.titleMedium.font(description_->font()));
  row->addWidget(description_, 1);
  // Without a create button the description takes the whole row.
  if (createButton) {
    createButton->setParent(heading);
    row->addWidget(createButton, 0, Qt::AlignRight | Qt::AlignTop);
  }
  column->addWidget(heading);
  for (QWidget* item : header) column->addWidget(item);
  grid_ = new StudioDesktopCardGrid(cards, content_);
  // A hidden grid takes neither room nor spacing in the column. This is set from the cards given
  // here, so later changes to the cards have to set the visibility again.
  grid_->setVisible(!cards.isEmpty());
  column->addWidget(grid_);
  if (loadMoreButton) column->addWidget(loadMoreButton, 0, Qt::AlignHCenter);
  // Takes the spare height, so a short list stays at the top of the viewport.
  column->addStretch(1);
}

}  // namespace vorlix
