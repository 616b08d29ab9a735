#include "Startup.h"

#include <QCoreApplication>
#include <QPushButton>

namespace pondrake {

StartUp StartWindow(Form1& form, Form1Window& window, QtPlatform& platform) {
    const StartUp outcome = LoadForm(form, platform);
    if (outcome != StartUp::WindowShown) return outcome;
    platform.SetWindow(&window);
    QObject::connect(window.Command1(), &QPushButton::clicked, &window, [&form, &platform] {
        try {
            form.Command1_Click();
        } catch (const VbError& error) {
            platform.ReportError(RunTimeErrorText(error));
            QCoreApplication::exit(static_cast<int>(ExitStatus::RunTimeError));
        }
    });
    window.show();
    return outcome;
}

void ConsolePlatform::Show(std::u16string_view text) {
    const QByteArray line = MessageText(text).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), out_);
    std::fflush(out_);
}

std::string PrintedLines(const Form1& form, const Window& window) {
    const QString text = QStringLiteral("Version: ") +
                         QString::fromStdU16String(form.CurrentIVVersion) +
                         QStringLiteral("\nSerial: ") +
                         QString::fromStdU16String(window.Text(ControlId::Label4)) +
                         QLatin1Char('\n');
    return text.toUtf8().toStdString();
}

}  // namespace pondrake
