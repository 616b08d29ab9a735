#include "Discovered.h"

#include <algorithm>

#include "Console.h"
#include "SourceKinds.h"

namespace pondrake {

std::vector<Source> UnnamedSources(const std::vector<std::string>& windowsTrees,
                                   bool ownSourceMissing) {
    std::vector<Source> sources;
    if (!ownSourceMissing || windowsTrees.empty()) sources.push_back({Source::Kind::Machine, {}});
    for (const std::string& tree : windowsTrees) sources.push_back({Source::Kind::Windows, tree});
    return sources;
}

std::vector<Source> UnnamedSources(const SourceOpener& opener) {
    const std::vector<std::string> found = opener.Discover();
    return UnnamedSources(found, opener.OwnSourceMissing());
}

bool HasInventor(const Record& current) {
    return current.status != Record::Status::NotInstalled && !current.version.empty();
}

std::size_t FirstWithInventor(const std::vector<Source>& sources, const SourceOpener& opener) {
    if (sources.size() <= 1) return 0;
    std::unique_ptr<AnsiCodePage> codePage;
    try {
        codePage = opener.MakeCodePage();
    } catch (const std::exception&) {
        return 0;  // the read that follows says why
    }
    // Warnings belong to the read that shows the answer, not to this look.
    const Warn quiet = [](const std::string&) {};
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::vector<Record> records = RecordsOf(opener, *codePage, sources[i], false, quiet);
        if (std::any_of(records.begin(), records.end(), HasInventor)) return i;
    }
    return 0;
}

std::u16string SourceLabel(const Source& source, const std::u16string& machine) {
    const SourceKind& kind = SourceKindOf(source.kind);
    return kind.own ? machine : FromUtf8(source.path) + std::u16string(kind.label);
}

}  // namespace pondrake
