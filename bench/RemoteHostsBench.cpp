// One run over many machines of which most never answer, as bench/remote-hosts.sh
// times it: the hosts are on the tests' pretend network, so the waiting is the
// program's own and no network's.
//   remote_hosts_bench HOSTS SILENT LIMIT_MS
// Prints the records as CSV; the hosts that answer are spread through the list.
#include <chrono>
#include <cstdio>
#include <string>

#include "PosixConsole.h"
#include "Program.h"
#include "RemoteHosts.h"

int main(int argc, char** argv) {
    using namespace pondrake;
    if (argc != 4) {
        std::fputs("usage: remote_hosts_bench HOSTS SILENT LIMIT_MS\n", stderr);
        return 2;
    }
    const int hosts = std::stoi(argv[1]), silent = std::stoi(argv[2]);
    const std::chrono::milliseconds limit(std::stoi(argv[3]));
    Options options;
    options.mode = Options::Mode::Print;
    options.format = Options::Format::Csv;
    const int every = silent < hosts ? hosts / (hosts - silent) : hosts + 1;
    for (int i = 0, answering = 0; i < hosts; ++i) {
        const bool answers = answering < hosts - silent && i % every == every - 1;
        answering += answers;
        options.sources.push_back(
            {Source::Kind::Remote, (answers ? "\\\\ok-" : "\\\\stuck-") + std::to_string(i)});
    }
    // The gate never opens: those hosts hang until the program ends.
    const auto network = std::make_shared<test::PretendNetwork>();
    PosixConsole console;
    return RunSources(options, test::RemoteSources(network, limit), console);
}
