#include "Discovered.h"

#include <algorithm>

#include "Console.h"
#include "SourceKinds.h"

namespace pondrake {

namespace {

std::vector<Source> OwnSourceAnd(std::vector<Source> found, bool ownSourceMissing) {
    // Only a source that was looked into stands in for a default not there.
    const bool any = std::any_of(found.begin(), found.end(),
                                 [](const Source& source) { return source.unread.empty(); });
    if (!ownSourceMissing || !any) found.insert(found.begin(), {Source::Kind::Machine, {}});
    return found;
}

}  // namespace

std::vector<Source> UnnamedSources(const std::vector<std::string>& windowsTrees,
                                   bool ownSourceMissing) {
    std::vector<Source> found;
    for (const std::string& tree : windowsTrees) found.push_back({Source::Kind::Windows, tree});
    return OwnSourceAnd(std::move(found), ownSourceMissing);
}

std::vector<Source> UnnamedSources(const SourceOpener& opener) {
    return OwnSourceAnd(opener.DiscoverSources(), opener.OwnSourceMissing());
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
    if (!source.unread.empty()) return FromUtf8(source.path) + u" (did not answer)";
    return kind.own ? machine : FromUtf8(source.path) + std::u16string(kind.label);
}

}  // namespace pondrake
