// The relationship graph: its layout and line geometry as a display list over a fixed text
// measurer, the zoom of its viewport, and the PNG export through the save dialog.
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/studio/tovaro/tovaro_relationship_graph.h"
#include "app/platform/navigator.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {
namespace {

// Every character 7 units wide, every line 14 high; "…" when cut.
class FixedMeasurer : public TovaroGraphTextMeasurer {
 public:
  QString elided(const QString& text, qreal, qreal width) const override {
    if (text.size() * 7 <= width) return text;
    return text.left(static_cast<int>(width / 7) - 1) + QChar(0x2026);
  }
  QSizeF size(const QString& text, qreal) const override { return {text.size() * 7.0, 14.0}; }
};

TovaroGraphNodes nodes(int n) {
  TovaroGraphNodes out;
  for (int i = 0; i < n; ++i) out.append({QStringLiteral("c%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("N%1").arg(i)});
  return out;
}

QPointF centreOf(const TovaroGraphDisplay& display, const QString& id) {
  for (const auto& node : display.nodes) {
    if (node.id == id) return node.centre;
  }
  return {qQNaN(), qQNaN()};
}

TEST(TovaroGraphLayout, FourNodesSitOnACircleFromTheTop) {
  const TovaroGraphDisplay d = tovaroGraphLayout(nodes(4), {}, std::nullopt, FixedMeasurer());
  EXPECT_EQ(d.radius, 112);
  EXPECT_EQ(d.extent, 384);
  const QPointF c(192, 192);
  const QPointF expected[] = {{0, -112}, {112, 0}, {0, 112}, {-112, 0}};  // -90°, 0°, 90°, 180°
  ASSERT_EQ(d.nodes.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(d.nodes[i].centre.x(), (c + expected[i]).x(), 1e-9);
    EXPECT_NEAR(d.nodes[i].centre.y(), (c + expected[i]).y(), 1e-9);
    EXPECT_EQ(d.nodes[i].box.size(), QSizeF(120, 36));
  }
}

TEST(TovaroGraphLayout, SizesAndExportSides) {
  const struct {
    int n;
    qreal radius, extent;
    int side;
  } rows[] = {{1, 112, 384, 960}, {5, 120, 400, 960}, {12, 288, 736, 1472}, {60, 1440, 3040, 3072}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(tovaroGraphRadius(row.n), row.radius);
    EXPECT_EQ(tovaroGraphExtent(row.n), row.extent);
    EXPECT_EQ(tovaroGraphExportSide(row.extent), row.side);
  }
  const TovaroGraphDisplay one = tovaroGraphLayout(nodes(1), {}, std::nullopt, FixedMeasurer());
  EXPECT_EQ(one.nodes[0].centre, QPointF(192, 192)) << "a lone node sits in the centre";
  // A focus with three neighbours: the focus in the centre, the others at -90°, 30° and 150°.
  const TovaroGraphDisplay focused = tovaroGraphLayout(nodes(4), {}, QStringLiteral("c02"), FixedMeasurer());
  EXPECT_EQ(focused.nodes[0].id, QStringLiteral("c02"));
  EXPECT_TRUE(focused.nodes[0].focus);
  EXPECT_EQ(focused.nodes[0].centre, QPointF(192, 192));
  const qreal angles[] = {-90, 30, 150};
  const char* ids[] = {"c00", "c01", "c03"};
  for (int i = 0; i < 3; ++i) {
    const QPointF at = centreOf(focused, QString::fromLatin1(ids[i]));
    EXPECT_NEAR(at.x(), 192 + 112 * std::cos(angles[i] * M_PI / 180), 1e-9);
    EXPECT_NEAR(at.y(), 192 + 112 * std::sin(angles[i] * M_PI / 180), 1e-9);
  }
}

TEST(TovaroGraphLayout, EdgesOfOnePairBendFurtherToTheSameSide) {
  const TovaroGraphNodes two = {{QStringLiteral("a"), QStringLiteral("A")}, {QStringLiteral("b"), QStringLiteral("B")}};
  const std::vector<TovaroRelationshipEdge> edges = {{true, QStringLiteral("a"), QStringLiteral("x"), QStringLiteral("b")},
                                                     {true, QStringLiteral("b"), QStringLiteral("y"), QStringLiteral("a")},
                                                     {true, QStringLiteral("a"), QStringLiteral("z"), QStringLiteral("b")}};
  const TovaroGraphDisplay d = tovaroGraphLayout(two, edges, std::nullopt, FixedMeasurer());
  ASSERT_EQ(d.lines.size(), 3u);
  const QPointF middle = (centreOf(d, QStringLiteral("a")) + centreOf(d, QStringLiteral("b"))) / 2;
  const qreal expected[] = {0, 24, 48};
  QPointF side;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d.lines[i].pairIndex, i);
    const QPointF bend = d.lines[i].control - middle;
    EXPECT_NEAR(std::hypot(bend.x(), bend.y()), expected[i], 1e-9);
    if (i == 1) side = bend / 24;
    if (i == 2) EXPECT_NEAR(QPointF::dotProduct(bend / 48, side), 1, 1e-9) << "the same side";
    ASSERT_TRUE(d.lines[i].arrow.has_value());
    EXPECT_EQ(d.lines[i].arrow->at(0), d.lines[i].end);
  }
  // a above b: the lines end 2 units outside the boxes (20 = 18 + 2 vertically).
  EXPECT_NEAR(d.lines[0].start.y() - centreOf(d, QStringLiteral("a")).y(), 20, 1e-9);
}

TEST(TovaroGraphLayout, ALabelOverANodeIsSkippedButItsLineDrawn) {
  // The focus in the centre and three neighbours: the label of c00 -> c01 is free, while a
  // very long label between the focus and c00 runs into the boxes.
  const std::vector<TovaroRelationshipEdge> edges = {
      {true, QStringLiteral("c01"), QStringLiteral("ally"), QStringLiteral("c03")},
      {true, QStringLiteral("c00"), QStringLiteral("a relationship with a very long name indeed"), QStringLiteral("c02")}};
  const TovaroGraphDisplay d = tovaroGraphLayout(nodes(4), edges, QStringLiteral("c00"), FixedMeasurer());
  ASSERT_EQ(d.lines.size(), 2u);
  ASSERT_EQ(d.labels.size(), 2u);
  EXPECT_TRUE(d.labels[0].drawn);
  EXPECT_FALSE(d.labels[1].drawn) << "its rectangle overlaps a node box";
  EXPECT_TRUE(d.labels[1].text.endsWith(QChar(0x2026)));
  EXPECT_LE(d.labels[1].rect.width(), 132 + 6);
}

TEST(TovaroGraphLayout, ADenseGraphDrawsOneLinePerPairWithoutArrowsOrLabels) {
  std::vector<TovaroRelationshipEdge> edges;
  for (int i = 0; i < 16; ++i) {
    edges.push_back({true, QStringLiteral("c%1").arg(i % 8, 2, 10, QLatin1Char('0')), QStringLiteral("l"),
                     QStringLiteral("c%1").arg((i + 1) % 8, 2, 10, QLatin1Char('0'))});
  }
  const TovaroGraphDisplay sixteen = tovaroGraphLayout(nodes(8), edges, std::nullopt, FixedMeasurer());
  EXPECT_FALSE(sixteen.dense);
  EXPECT_EQ(sixteen.lines.size(), 16u);
  EXPECT_EQ(sixteen.labels.size(), 16u);
  edges.push_back(edges.front());
  const TovaroGraphDisplay seventeen = tovaroGraphLayout(nodes(8), edges, std::nullopt, FixedMeasurer());
  EXPECT_TRUE(seventeen.dense);
  EXPECT_EQ(seventeen.lines.size(), 8u) << "one per pair";
  EXPECT_TRUE(seventeen.labels.empty());
  for (const auto& line : seventeen.lines) EXPECT_FALSE(line.arrow.has_value());
}

TEST(TovaroGraphLayout, NoArrowheadWhenTheCurveEndsWhereItBends) {
  EXPECT_FALSE(tovaroGraphArrow(QPointF(10, 10), QPointF(10, 10)).has_value());
  const std::optional<QPolygonF> arrow = tovaroGraphArrow(QPointF(0, 0), QPointF(10, 0));
  ASSERT_TRUE(arrow.has_value());
  EXPECT_EQ(arrow->at(0), QPointF(10, 0));
  EXPECT_EQ(arrow->at(1), QPointF(2, 3));
  EXPECT_EQ(arrow->at(2), QPointF(2, -3));
  // A painter given such a display list draws without a NaN point.
  TovaroGraphDisplay display = tovaroGraphLayout(nodes(2), {}, std::nullopt, FixedMeasurer());
  TovaroGraphDisplay::Line line;
  line.start = QPointF(10, 10);
  line.control = line.end = QPointF(40, 40);
  line.arrow = tovaroGraphArrow(line.control, line.end);
  display.lines.push_back(line);
  QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  GraphPainter(display, TovaroGraphColors{Qt::white, Qt::black, Qt::black, Qt::blue, Qt::cyan, Qt::white, Qt::black})
      .paint(painter, QSizeF(100, 100));
}

class TovaroGraphViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    theme.install(qApp);
    window = std::make_unique<QWidget>();
    window->resize(800, 1000);  // the viewport: 0.56 x 1000 = 560 high
    theme.provide(window.get());
    new AppStringsScope(window.get(), englishStrings);
    auto* layout = new QVBoxLayout(window.get());
    navigator = new Navigator;
    layout->addWidget(navigator);
  }
  void TearDown() override {
    AppToast::hide();
    window.reset();
    theme.uninstall();
  }

  TovaroRelationshipGraph* show(int count) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    graph = new TovaroRelationshipGraph(nodes(count), {}, std::nullopt, dialogs, page);
    column->addWidget(graph);
    column->addStretch(1);
    navigator->pushRoute(page);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    EXPECT_TRUE(waitUntil([&] { return graph->viewport()->height() == 560 && graph->viewport()->width() >= 560; }));
    return graph;
  }

  QString toast() const {
    QWidget* current = AppToast::current();
    return current ? current->accessibleName() : QString();
  }

  ThemeController theme{Brightness::light, 0};
  std::unique_ptr<QWidget> window;
  Navigator* navigator = nullptr;
  FakeFileDialogs dialogs;
  TovaroRelationshipGraph* graph = nullptr;
};

TEST_F(TovaroGraphViewTest, ZoomStepsUpToTheMaximumAndBack) {
  show(60);
  EXPECT_EQ(graph->display().extent, 3040);
  EXPECT_NEAR(graph->maxScale(), 6080.0 / 560, 1e-9);
  auto* zoomIn = graph->findChild<QToolButton*>(QStringLiteral("tovaro-graph-zoom-in"));
  auto* zoomOut = graph->findChild<QToolButton*>(QStringLiteral("tovaro-graph-zoom-out"));
  EXPECT_FALSE(zoomOut->isEnabled());
  const QPointF centre(graph->viewport()->width() / 2.0, graph->viewport()->height() / 2.0);
  const qreal steps[] = {1.5, 2.25, 3.375, 5.0625, 7.59375, 6080.0 / 560};
  for (const qreal expected : steps) {
    const QPointF under = graph->transformation().inverted().map(centre);
    ASSERT_TRUE(zoomIn->isEnabled());
    drive::click(zoomIn);
    EXPECT_NEAR(graph->zoomScale(), expected, 1e-9);
    const QPointF still = graph->transformation().map(under);
    EXPECT_NEAR(still.x(), centre.x(), 1e-6);
    EXPECT_NEAR(still.y(), centre.y(), 1e-6);
  }
  EXPECT_NEAR(graph->zoomScale(), 10.857, 1e-3);
  EXPECT_FALSE(zoomIn->isEnabled());
  // Back to the start, then one notch of the wheel.
  drive::click(graph->findChild<QToolButton*>(QStringLiteral("tovaro-graph-reset")));
  drive::wheel(graph->viewport(), 1);
  ASSERT_NEAR(graph->zoomScale(), 1.2, 1e-9);
  drive::click(zoomOut);
  EXPECT_TRUE(graph->transformation().isIdentity()) << "from 1.2 straight back to the identity";
  drive::wheel(graph->viewport(), 6);
  ASSERT_GT(graph->zoomScale(), 2.9);
  drive::click(graph->findChild<QToolButton*>(QStringLiteral("tovaro-graph-reset")));
  EXPECT_TRUE(graph->transformation().isIdentity());
  // A new focus resets the view; the same one keeps it.
  drive::wheel(graph->viewport(), 4);
  ASSERT_GT(graph->zoomScale(), 2);
  graph->setGraph(nodes(60), {}, std::nullopt);
  EXPECT_FALSE(graph->transformation().isIdentity());
  graph->setGraph(nodes(60), {}, QStringLiteral("c03"));
  EXPECT_TRUE(graph->transformation().isIdentity());
}

TEST_F(TovaroGraphViewTest, ExportOffersThePngAndWritesIt) {
  show(12);
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("graph.png"));
  dialogs.pickNext(path);
  auto* button = graph->findChild<QPushButton*>(QStringLiteral("tovaro-graph-export"));
  ASSERT_TRUE(button);
  EXPECT_EQ(button->text(), QStringLiteral("Export PNG"));
  drive::click(button);
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(path) && !graph->exporting(); }));
  ASSERT_TRUE(dialogs.last<SaveFileRequest>());
  EXPECT_EQ(dialogs.last<SaveFileRequest>()->suggestedName, QStringLiteral("character-relationships.png"));
  const QImage written(path);
  EXPECT_EQ(written.size(), QSize(1472, 1472));
  EXPECT_TRUE(toast().isEmpty());

  // Cancel saves nothing and says nothing.
  QFile::remove(path);
  dialogs.cancelNext();
  await(graph->exportPng());
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_TRUE(toast().isEmpty());

  // A save that cannot be written, and an image that cannot be encoded.
  dialogs.pickNext(folder.filePath(QStringLiteral("missing/graph.png")));
  await(graph->exportPng());
  EXPECT_EQ(toast(), QStringLiteral("Could not export the relationship graph."));
  AppToast::hide();
  const int asked = dialogs.asked.size();
  graph->encoder = [](const QImage&) { return QByteArray(); };
  await(graph->exportPng());
  EXPECT_EQ(toast(), QStringLiteral("Could not export the relationship graph."));
  EXPECT_EQ(dialogs.asked.size(), asked) << "nothing to save, nothing asked";
  EXPECT_TRUE(button->isEnabled());
}

}  // namespace
}  // namespace vorlix::test
