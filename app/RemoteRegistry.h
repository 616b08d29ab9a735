#pragma once
// Another machine's registry, reached over the network. A host that is off,
// behind a firewall or without its Remote Registry service may keep a call
// waiting for minutes, so the connecting and every call after it are made on
// a thread of the host's own, given up (left to itself, detached) after a
// limit: the run goes on without it.
#include <chrono>
#include <memory>
#include <string>

#include "RegistryApi.h"

namespace pondrake {

// How a platform reaches a machine's HKEY_LOCAL_MACHINE.
class RegistryConnector {
public:
    virtual ~RegistryConnector() = default;
    // The system's status (as RegConnectRegistryA's); on success `registry`
    // reads that machine's HKEY_LOCAL_MACHINE, both views, as the local one
    // is read. May take as long as the network does.
    virtual RegStatus Connect(const std::string& host,
                              std::unique_ptr<RegistryApi>& registry) const = 0;
    // The system's words for a status the messages here do not name.
    virtual std::string Reason(RegStatus status) const;
};

// The host of a source named \\HOST (or HOST); throws RegistryError when no
// host is named.
std::string HostOf(const std::string& name);

// What the record of a host says when connecting to it failed with `status`.
std::string ConnectFailure(const std::string& host, RegStatus status,
                           const RegistryConnector& connector);

// The registry of `host` through `connector`: throws RegistryError, saying
// what to do, when the host does not answer within `limit`, refuses or
// fails. Each call after is given up after `limit` too, by throwing
// RegistryError, and so is every one after it. Calls are made one at a time.
std::unique_ptr<RegistryApi> ConnectRemote(const std::string& host,
                                           std::shared_ptr<const RegistryConnector> connector,
                                           std::chrono::milliseconds limit);

}  // namespace pondrake
