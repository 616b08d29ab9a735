/*
 * Builds the real Qt window over sources opened by PosixSources, wired the same way for every
 * case. The constructor points the opener's key requests at the host's key prompt before any
 * source is opened. Each Start makes a fresh WindowRun from the given list and starting index, so
 * a case chooses its own sources. Serial reads the window's serial field, Choose triggers one menu
 * item, and Drop sends a drag-enter and then a drop, as a real drag does.
 */
#pragma once
// The real Qt window over the Linux program's sources, wired as the window
// program wires them: a locked volume's key is asked in the window's dialog.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QtTest>

#include <memory>
#include <optional>
#include <vector>

#include "Discovered.h"
#include "PosixSources.h"
#include "Program.h"
#include "QtWindowHost.h"
#include "Windows1252CodePage.h"

namespace pondrake::test {

// PONDRAKE_EXAMPLES is a compile-time string naming the folder that holds the sample prefix and
// Windows tree.
inline const QString kExamples = QStringLiteral(PONDRAKE_EXAMPLES);

inline Source Prefix() { return {Source::Kind::Prefix, (kExamples + "/prefix").toStdString()}; }

struct SourcesRig {
    Windows1252CodePage codePage;
    PosixSources opener{u'.'};
    QtWindowHost host{QFileDialog::DontUseNativeDialog};
    Wiring wiring{codePage, u'.'};
    std::optional<WindowRun> run;

    // This runs before any Start, so a locked volume met while opening a source already has the
    // window's dialog to ask for its key.
    SourcesRig() { opener.Keys().AskWith(host.KeyPrompt()); }

    StartUp Start(std::vector<Source> sources, std::size_t first = 0) {
        run.emplace(
            wiring, host,
            WindowSources{std::move(sources), first,
                          [this](const Source& source) {
                              // The opener's messages go to a callback that drops them, so a case
                              // sees a failed read only through the window's own boxes.
                              return opener.Open(source, codePage, [](const std::string&) {});
                          },
                          [](const Source& source) { return SourceLabel(source, u"own"); }});
        return run->Start();
    }
    QString Serial() { return QString::fromStdU16String(host.window().Text(role::SerialValue)); }
    // The menu's i-th item, chosen.
    void Choose(int i) {
        std::unique_ptr<QMenu> menu(host.sources().MakeMenu());
        menu->actions().at(i)->trigger();
    }
    void Drop(const QString& path) { Drop(QUrl::fromLocalFile(path)); }
    void Drop(const QUrl& url) {
        QMimeData data;
        data.setUrls({url});
        const QPoint at(5, 5);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&host.window(), &enter);
        // The drop is sent only after the window accepts the enter. If it refuses, QVERIFY records
        // the failure and returns from Drop, so no drop is sent.
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&host.window(), &drop);
    }
};

}  // namespace pondrake::test
