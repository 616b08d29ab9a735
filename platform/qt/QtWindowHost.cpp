#include "QtWindowHost.h"

#include <QCoreApplication>
#include <QPushButton>

namespace pondrake {

void QtWindowHost::Show(std::function<void()> onCommand1) {
    platform_.SetWindow(&window_);
    QObject::connect(window_.Command1(), &QPushButton::clicked, &window_, std::move(onCommand1));
    window_.show();
}

int QtWindowHost::RunEventLoop() { return QCoreApplication::exec(); }

void QtWindowHost::Quit(int status) { QCoreApplication::exit(status); }

}  // namespace pondrake
