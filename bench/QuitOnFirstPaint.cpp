// Linked into a development copy of the window program for timing start-up:
// the program quits once its first window is painted, as bare_qt_window does.
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

class QuitOnFirstPaint final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow())
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return false;
    }
};

void Install() { qApp->installEventFilter(new QuitOnFirstPaint); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Install)
