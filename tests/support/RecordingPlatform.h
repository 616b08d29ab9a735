#pragma once
// A platform that records, in order, every box, dialog, write and report it
// was asked for, and answers the dialog and the write as a test sets it up.
#include <optional>
#include <string>
#include <vector>

#include "Form1.h"

namespace pondrake::test {

class RecordingPlatform final : public Platform {
public:
    std::vector<std::u16string> log;
    std::optional<std::u16string> dialogAnswer;  // nothing: cancelled
    std::optional<std::u16string> writeFailure;
    std::u16string folder = u"C:\\Tools";
    std::string written;

    void Show(std::u16string_view text) override { log.push_back(u"box: " + std::u16string(text)); }
    std::optional<std::u16string> AskSaveFileName(const SaveDialogSettings& s) override {
        log.push_back(u"dialog: " + s.title + u"|" + s.filter + u"|" +
                      (s.flags == 0 ? u"0" : u"?") + u"|" + s.fileName);
        return dialogAnswer;
    }
    std::u16string ProgramFolder() override { return folder; }
    // Windows' rule: one "\\" between them.
    std::u16string JoinPath(std::u16string_view folder, std::u16string_view name) const override {
        std::u16string path(folder);
        if (!path.ends_with(u'\\')) path += u'\\';
        return path + std::u16string(name);
    }
    std::optional<std::u16string> WriteFile(std::u16string_view path,
                                            std::string_view bytes) override {
        log.push_back(u"write: " + std::u16string(path));
        written = bytes;
        return writeFailure;
    }
    void ReportError(std::u16string_view text) override {
        log.push_back(u"report: " + std::u16string(text));
    }
};

}  // namespace pondrake::test
