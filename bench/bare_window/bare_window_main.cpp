// The yardstick for the start-up benchmark: a bare Qt Widgets window of the program's size with
// one line of text (so fonts are loaded, as in any window), that paints one frame, says so on
// standard output as the program does, and waits to be killed.
#include <QApplication>
#include <QPainter>
#include <QWidget>

#include <cstdio>

namespace {

class BareWindow : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0xf7, 0xf7, 0xf8));
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Vorlix"));
    if (!told_) {
      told_ = true;
      std::fputs("window shown\n", stdout);
      std::fflush(stdout);
    }
  }

 private:
  bool told_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  BareWindow window;
  window.resize(1280, 800);
  window.show();
  return app.exec();
}
