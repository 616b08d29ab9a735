#include "RemoteRegistry.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

namespace pondrake {
namespace {

// The Windows statuses a connection to another machine ends with.
enum : RegStatus {
    kBadNetPath = 53,          // ERROR_BAD_NETPATH: no such host, off, firewalled
    kRemoteNotListening = 51,  // ERROR_REM_NOT_LIST
    kNetNameDeleted = 64,      // ERROR_NETNAME_DELETED
    kBadNetName = 67,          // ERROR_BAD_NET_NAME
    kSemaphoreTimeout = 121,   // ERROR_SEM_TIMEOUT
    kInvalidName = 123,        // ERROR_INVALID_NAME
    kNoNetOrBadPath = 1203,    // ERROR_NO_NET_OR_BAD_PATH
    kInvalidNetName = 1214,    // ERROR_INVALID_NETNAME
    kNetworkUnreachable = 1231,
    kHostUnreachable = 1232,
    kLogonFailure = 1326,  // ERROR_LOGON_FAILURE
    kLogonNotGranted = 1385,
    kTimeout = 1460,              // ERROR_TIMEOUT
    kRpcUnknownInterface = 1717,  // RPC_S_UNKNOWN_IF: the service is stopped
    kRpcServerUnavailable = 1722,
    kRpcCallFailed = 1726,
    kRpcCallFailedDidNotExecute = 1727,
    kEndpointNotRegistered = 1753,  // EPT_S_NOT_REGISTERED
};

std::string Seconds(std::chrono::milliseconds limit) {
    std::ostringstream text;
    text << std::chrono::duration<double>(limit).count() << " s";
    return text.str();
}

std::string WhatToDo(const std::string& host) {
    return "check that " + host + " is on and reachable, start the Remote Registry service on " +
           host + ", or run Pondrake there";
}

// A caller's buffer copied for the call and back after it, so that a call
// given up writes only into its own copy.
template <typename T>
class Copy {
public:
    // `in`: the buffer holds what the call reads (a counter), not only room.
    Copy(T* theirs, std::size_t count, bool in)
        : theirs_(theirs), ours_(std::max<std::size_t>(count, 1)) {
        if (theirs != nullptr && in) std::copy(theirs, theirs + count, ours_.begin());
        count_ = theirs != nullptr ? count : 0;
    }
    T* get() { return theirs_ != nullptr ? ours_.data() : nullptr; }
    void Back() const {
        if (theirs_ != nullptr) std::copy(ours_.begin(), ours_.begin() + count_, theirs_);
    }

private:
    T* theirs_;
    std::vector<T> ours_;
    std::size_t count_ = 0;
};

DWORD Capacity(const DWORD* count) { return count != nullptr ? *count : 0; }

std::string Text(const char* text) { return text != nullptr ? text : ""; }

// What the caller and the host's thread share; the thread keeps it once the
// caller has given up.
struct Line {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void(RegistryApi*)> call;  // the next to make; empty: none
    bool done = false;
    bool abandoned = false;  // nobody waits for the thread any more
    std::unique_ptr<RegistryApi> registry;
};

// The host's thread: makes each call handed over until it is left alone,
// then lets the connection go where it cannot hold anybody up.
void Serve(const std::shared_ptr<Line>& line) {
    std::unique_lock lock(line->mutex);
    for (;;) {
        line->changed.wait(lock, [&] { return line->call || line->abandoned; });
        if (!line->call) break;
        const auto call = std::move(line->call);
        line->call = nullptr;
        lock.unlock();
        call(line->registry.get());
        lock.lock();
        line->done = true;
        line->changed.notify_all();
    }
    std::unique_ptr<RegistryApi> registry = std::move(line->registry);
    lock.unlock();
}

class RemoteRegistry final : public RegistryApi {
public:
    RemoteRegistry(std::string host, std::chrono::milliseconds limit)
        : host_(std::move(host)), limit_(limit), line_(std::make_shared<Line>()) {
        try {
            std::thread([line = line_] { Serve(line); }).detach();
        } catch (const std::system_error&) {
            throw RegistryError(host_ + " could not be read: no thread could be started for it");
        }
    }
    ~RemoteRegistry() override {
        const std::lock_guard lock(line_->mutex);
        line_->abandoned = true;
        line_->changed.notify_all();
    }
    RemoteRegistry(const RemoteRegistry&) = delete;
    RemoteRegistry& operator=(const RemoteRegistry&) = delete;

    void Connect(const std::shared_ptr<const RegistryConnector>& connector) {
        auto status = std::make_shared<RegStatus>(ERROR_SUCCESS);
        const std::string host = host_.substr(2);
        // Weak: a connection made after the caller gave up is let go at once.
        Make(
            [connector, host, status, weak = std::weak_ptr<Line>(line_)](RegistryApi*) {
                std::unique_ptr<RegistryApi> registry;
                *status = connector->Connect(host, registry);
                if (const auto kept = weak.lock()) kept->registry = std::move(registry);
            },
            true);
        if (*status != ERROR_SUCCESS)
            throw RegistryError(ConnectFailure(host, *status, *connector));
        if (!line_->registry) throw RegistryError(host_ + "'s registry could not be reached");
    }

    RegStatus RegOpenKeyExA(RegKey key, const char* subKey, DWORD options, DWORD samDesired,
                            RegKey* result) override {
        struct State {
            std::string subKey;
            bool named;
            RegKey result = 0;
            RegStatus status = ERROR_SUCCESS;
        };
        auto state = std::make_shared<State>(State{Text(subKey), subKey != nullptr});
        Make([=](RegistryApi* registry) {
            state->status = registry->RegOpenKeyExA(
                key, state->named ? state->subKey.c_str() : nullptr, options, samDesired,
                result != nullptr ? &state->result : nullptr);
        });
        if (result != nullptr) *result = state->result;
        return state->status;
    }

    RegStatus RegQueryValueExA(RegKey key, const char* valueName, DWORD*, DWORD* type, BYTE* data,
                               DWORD* cbData) override {
        struct State {
            std::string name;
            bool named;
            Copy<DWORD> type, size;
            Copy<BYTE> data;
            RegStatus status = ERROR_SUCCESS;
        };
        auto state = std::make_shared<State>(State{Text(valueName), valueName != nullptr,
                                                   Copy(type, 1, true), Copy(cbData, 1, true),
                                                   Copy(data, Capacity(cbData), false)});
        Make([=](RegistryApi* registry) {
            state->status = registry->RegQueryValueExA(
                key, state->named ? state->name.c_str() : nullptr, nullptr, state->type.get(),
                state->data.get(), state->size.get());
        });
        state->type.Back();
        state->size.Back();
        state->data.Back();
        return state->status;
    }

    RegStatus RegEnumValueA(RegKey key, DWORD index, char* valueName, DWORD* nameChars, DWORD*,
                            DWORD* type, BYTE* data, DWORD* cbData) override {
        struct State {
            Copy<char> name;
            Copy<DWORD> nameChars, type, size;
            Copy<BYTE> data;
            RegStatus status = ERROR_SUCCESS;
        };
        auto state = std::make_shared<State>(
            State{Copy(valueName, Capacity(nameChars), false), Copy(nameChars, 1, true),
                  Copy(type, 1, true), Copy(cbData, 1, true), Copy(data, Capacity(cbData), false)});
        Make([=](RegistryApi* registry) {
            state->status = registry->RegEnumValueA(
                key, index, state->name.get(), state->nameChars.get(), nullptr, state->type.get(),
                state->data.get(), state->size.get());
        });
        state->name.Back();
        state->nameChars.Back();
        state->type.Back();
        state->size.Back();
        state->data.Back();
        return state->status;
    }

    RegStatus RegEnumKeyExA(RegKey key, DWORD index, char* name, DWORD* nameChars, DWORD*,
                            char* className, DWORD* classChars, void* lastWriteTime) override {
        constexpr std::size_t kFileTime = 8;  // a FILETIME's bytes
        struct State {
            Copy<char> name;
            Copy<DWORD> nameChars;
            Copy<char> className;
            Copy<DWORD> classChars;
            Copy<unsigned char> written;
            RegStatus status = ERROR_SUCCESS;
        };
        auto state = std::make_shared<State>(
            State{Copy(name, Capacity(nameChars), false), Copy(nameChars, 1, true),
                  Copy(className, Capacity(classChars), false), Copy(classChars, 1, true),
                  Copy(static_cast<unsigned char*>(lastWriteTime), kFileTime, true)});
        Make([=](RegistryApi* registry) {
            state->status = registry->RegEnumKeyExA(
                key, index, state->name.get(), state->nameChars.get(), nullptr,
                state->className.get(), state->classChars.get(), state->written.get());
        });
        state->name.Back();
        state->nameChars.Back();
        state->className.Back();
        state->classChars.Back();
        state->written.Back();
        return state->status;
    }

    // Called on the way out of a failure too: never throws.
    RegStatus RegCloseKey(RegKey key) override {
        try {
            auto status = std::make_shared<RegStatus>(ERROR_SUCCESS);
            if (!Made(
                    [key, status](RegistryApi* registry) { *status = registry->RegCloseKey(key); }))
                return ERROR_INVALID_HANDLE;  // the key goes with the connection
            return *status;
        } catch (...) {
            return ERROR_INVALID_HANDLE;
        }
    }

private:
    // Hands the call to the host's thread and waits for it, at most the
    // limit; false when it was given up, now or before.
    bool Made(std::function<void(RegistryApi*)> call, bool connecting = false) {
        std::unique_lock lock(line_->mutex);
        if (!givenUp_.empty()) return false;
        line_->call = std::move(call);
        line_->done = false;
        line_->changed.notify_all();
        if (line_->changed.wait_for(lock, limit_, [&] { return line_->done; })) return true;
        line_->call = nullptr;
        line_->abandoned = true;
        line_->changed.notify_all();
        givenUp_ = connecting ? host_ + " did not answer within " + Seconds(limit_) + ": " +
                                    WhatToDo(host_.substr(2)) + " (--timeout waits longer)"
                              : host_ + " stopped answering while its registry was read " +
                                    "(nothing within " + Seconds(limit_) + ")";
        return false;
    }

    void Make(std::function<void(RegistryApi*)> call, bool connecting = false) {
        if (!Made(std::move(call), connecting)) throw RegistryError(givenUp_);
    }

    const std::string host_;  // \\HOST
    const std::chrono::milliseconds limit_;
    const std::shared_ptr<Line> line_;
    std::string givenUp_;  // why no more calls are made
};

}  // namespace

std::string RegistryConnector::Reason(RegStatus status) const {
    return "error " + std::to_string(status);
}

std::string HostOf(const std::string& name) {
    const std::string host = name.starts_with("\\\\") ? name.substr(2) : name;
    if (host.empty() || host.find_first_of("\\/") != std::string::npos)
        throw RegistryError(name +
                            " names no machine: give its name or address, as in --remote PC1");
    return host;
}

std::string ConnectFailure(const std::string& host, RegStatus status,
                           const RegistryConnector& connector) {
    const std::string name = "\\\\" + host;
    switch (status) {
        case ERROR_ACCESS_DENIED:
        case kLogonFailure:
        case kLogonNotGranted:
            return "access to " + name +
                   "'s registry was denied: run Pondrake as an administrator of " + host;
        case kBadNetPath:
        case kRemoteNotListening:
        case kNetNameDeleted:
        case kBadNetName:
        case kSemaphoreTimeout:
        case kNoNetOrBadPath:
        case kNetworkUnreachable:
        case kHostUnreachable:
        case kTimeout:
        case kRpcUnknownInterface:
        case kRpcServerUnavailable:
        case kRpcCallFailed:
        case kRpcCallFailedDidNotExecute:
        case kEndpointNotRegistered: return name + " did not answer: " + WhatToDo(host);
        case kInvalidName:
        case kInvalidNetName:
            return name + " names no machine: give its name or address, as in --remote PC1";
        default: return name + "'s registry could not be reached: " + connector.Reason(status);
    }
}

std::unique_ptr<RegistryApi> ConnectRemote(const std::string& host,
                                           std::shared_ptr<const RegistryConnector> connector,
                                           std::chrono::milliseconds limit) {
    auto remote = std::make_unique<RemoteRegistry>("\\\\" + host, limit);
    remote->Connect(connector);
    return remote;
}

}  // namespace pondrake
