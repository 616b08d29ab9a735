#include "QtSourceMenu.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "Platform.h"
#include "QtText.h"

namespace pondrake {
namespace {

// A folder dialog that also takes a file: a hive or an image is a file, a
// Windows tree or a prefix a folder.
class SourceDialog final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;
    QString chosen;

protected:
    void accept() override {
        const QStringList files = selectedFiles();
        if (!files.isEmpty() && QFileInfo(files.first()).isFile()) {
            chosen = files.first();
            done(QDialog::Accepted);
            return;
        }
        QFileDialog::accept();
    }
};

}  // namespace

// A name that is no UTF-8 keeps its bytes only in the URL's
// percent-encoding, where QUrl::toLocalFile would put U+FFFD.
std::string LocalPath(const QMimeData* data) {
    if (data == nullptr) return {};
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        if (!url.host().isEmpty()) path.prepend("//" + url.host().toUtf8());
        return path.toStdString();
    }
    return {};
}

QtSourceMenu::QtSourceMenu(QWidget& window, QFileDialog::Options dialogOptions)
    : window_(window), dialogOptions_(dialogOptions) {
    window_.setAcceptDrops(true);
    window_.installEventFilter(this);
}

void QtSourceMenu::ShowSource(std::u16string_view label) {
    if (title_.isNull()) title_ = window_.windowTitle();
    window_.setWindowTitle(title_ + QStringLiteral(" \u2014 ") + ToQString(label));
    window_.setToolTip(ToQString(label));
}

void QtSourceMenu::Offer(std::vector<std::u16string> labels, std::size_t shown,
                         std::function<void(std::size_t)> choose,
                         std::function<void(const std::string&)> open) {
    labels_ = std::move(labels);
    shown_ = shown;
    choose_ = std::move(choose);
    open_ = std::move(open);
}

QMenu* QtSourceMenu::MakeMenu() {
    auto* menu = new QMenu(&window_);
    // Radio items: a choice moves the mark at once, and a failed read leaves
    // it where it was when the menu comes again.
    auto* group = new QActionGroup(menu);
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        QAction* action = menu->addAction(ToQString(labels_[i]), this, [this, i] {
            const auto choose = choose_;  // choosing may offer the sources again
            if (choose) choose(i);
        });
        action->setCheckable(true);
        action->setChecked(i == shown_);
        group->addAction(action);
    }
    if (!labels_.empty()) menu->addSeparator();
    menu->addAction(ToQString(kOpenSourceItem), this, [this] {
        const QString path = AskSourcePath();
        const auto open = open_;
        if (!path.isEmpty() && open) open(QFile::encodeName(path).toStdString());
    });
    return menu;
}

QString QtSourceMenu::AskSourcePath() {
    SourceDialog dialog(&window_, ToQString(kOpenSourceItem));
    dialog.setFileMode(QFileDialog::Directory);
    // The native dialogs pick a folder or a file, never either.
    dialog.setOptions(dialogOptions_ | QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted) return {};
    if (!dialog.chosen.isEmpty()) return dialog.chosen;
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

bool QtSourceMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &window_ || !open_) return QObject::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::ContextMenu: {
            QMenu* menu = MakeMenu();
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
            return true;
        }
        case QEvent::DragEnter: {
            auto* drag = static_cast<QDragEnterEvent*>(event);
            if (LocalPath(drag->mimeData()).empty()) return false;
            drag->acceptProposedAction();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const std::string path = LocalPath(drop->mimeData());
            if (path.empty()) return false;
            drop->acceptProposedAction();
            const auto open = open_;
            open(path);
            return true;
        }
        default: return QObject::eventFilter(watched, event);
    }
}

}  // namespace pondrake
