#include "QtWindowHost.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QPushButton>

namespace pondrake {

void JoinDesktopEntry() {
    const QString id = QStringLiteral("io.github.tovask.pondrake");
    QGuiApplication::setDesktopFileName(id);
    const QString icon =
        QCoreApplication::applicationDirPath() + QStringLiteral("/" PONDRAKE_INSTALLED_ICON);
    if (QFileInfo::exists(icon)) QApplication::setWindowIcon(QIcon::fromTheme(id));
}

void QtWindowHost::Show(std::function<void()> onSave) {
    platform_.SetWindow(&window_);
    QObject::connect(window_.SaveButton(), &QPushButton::clicked, &window_, std::move(onSave));
    window_.show();
}

int QtWindowHost::RunEventLoop() { return QCoreApplication::exec(); }

void QtWindowHost::Quit(int status) { QCoreApplication::exit(status); }

}  // namespace pondrake
