#include "RemoteRegistry.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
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
    char text[32];
    std::snprintf(text, sizeof text, "%g s", std::chrono::duration<double>(limit).count());
    return text;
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
    Copy() = default;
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
    T* theirs_ = nullptr;
    std::vector<T> ours_;
    std::size_t count_ = 0;
};

DWORD Capacity(const DWORD* count) { return count != nullptr ? *count : 0; }

// One call for the host's thread, with its own copies of what it reads and
// writes; the caller copies the answers back only when it still waits.
struct Call {
    enum class Kind { Connect, Open, Query, EnumValue, EnumKey, Close };

    explicit Call(Kind kind, RegKey key = 0, DWORD number = 0, DWORD access = 0)
        : kind(kind), key(key), number(number), access(access) {}

    Kind kind;
    RegKey key;
    DWORD number;  // the index of an enumeration, the options of an open
    DWORD access;
    std::string name;  // the subkey opened, the value asked for
    bool named = false;
    Copy<RegKey> opened;
    Copy<char> text, className;
    Copy<DWORD> textChars, type, size, classChars;
    Copy<BYTE> data, written;
    RegStatus status = ERROR_SUCCESS;

    void Back() const {
        opened.Back();
        text.Back();
        className.Back();
        textChars.Back();
        type.Back();
        size.Back();
        classChars.Back();
        data.Back();
        written.Back();
    }
};

// What the caller and the host's thread share; the thread keeps it once the
// caller has given up.
struct Line {
    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<Call> call;  // the next to make; null: none
    bool done = false;
    bool abandoned = false;  // nobody waits for the thread any more
    std::string host;
    std::shared_ptr<const RegistryConnector> connector;
    std::unique_ptr<RegistryApi> registry;
};

void Make(Line& line, Call& call) {
    if (call.kind == Call::Kind::Connect) {
        call.status = line.connector->Connect(line.host, line.registry);
        return;
    }
    RegistryApi& registry = *line.registry;
    const char* name = call.named ? call.name.c_str() : nullptr;
    switch (call.kind) {
        case Call::Kind::Open:
            call.status =
                registry.RegOpenKeyExA(call.key, name, call.number, call.access, call.opened.get());
            break;
        case Call::Kind::Query:
            call.status = registry.RegQueryValueExA(call.key, name, nullptr, call.type.get(),
                                                    call.data.get(), call.size.get());
            break;
        case Call::Kind::EnumValue:
            call.status =
                registry.RegEnumValueA(call.key, call.number, call.text.get(), call.textChars.get(),
                                       nullptr, call.type.get(), call.data.get(), call.size.get());
            break;
        case Call::Kind::EnumKey:
            call.status = registry.RegEnumKeyExA(
                call.key, call.number, call.text.get(), call.textChars.get(), nullptr,
                call.className.get(), call.classChars.get(), call.written.get());
            break;
        case Call::Kind::Close: call.status = registry.RegCloseKey(call.key); break;
        case Call::Kind::Connect: break;
    }
}

// The host's thread: makes each call handed over until it is left alone,
// then lets the connection go where it cannot hold anybody up.
void Serve(const std::shared_ptr<Line>& line) {
    std::unique_lock lock(line->mutex);
    for (;;) {
        line->changed.wait(lock, [&] { return line->call || line->abandoned; });
        if (!line->call) break;
        const std::shared_ptr<Call> call = std::move(line->call);
        line->call = nullptr;
        lock.unlock();
        Make(*line, *call);
        lock.lock();
        line->done = true;
        line->changed.notify_all();
    }
    std::unique_ptr<RegistryApi> registry = std::move(line->registry);
    lock.unlock();
}

class RemoteRegistry final : public RegistryApi {
public:
    RemoteRegistry(const std::string& host, std::shared_ptr<const RegistryConnector> connector,
                   std::chrono::milliseconds limit)
        : name_("\\\\" + host), limit_(limit), line_(std::make_shared<Line>()) {
        line_->host = host;
        line_->connector = std::move(connector);
        try {
            std::thread([line = line_] { Serve(line); }).detach();
        } catch (const std::system_error&) {
            throw RegistryError(name_ + " could not be read: no thread could be started for it");
        }
    }
    ~RemoteRegistry() override {
        const std::lock_guard lock(line_->mutex);
        line_->abandoned = true;
        line_->changed.notify_all();
    }
    RemoteRegistry(const RemoteRegistry&) = delete;
    RemoteRegistry& operator=(const RemoteRegistry&) = delete;

    void Connect() {
        const RegStatus status = Answer(Call(Call::Kind::Connect));
        if (status != ERROR_SUCCESS)
            throw RegistryError(ConnectFailure(line_->host, status, *line_->connector));
        if (!line_->registry) throw RegistryError(name_ + "'s registry could not be reached");
    }

    RegStatus RegOpenKeyExA(RegKey key, const char* subKey, DWORD options, DWORD samDesired,
                            RegKey* result) override {
        Call call(Call::Kind::Open, key, options, samDesired);
        Name(call, subKey);
        call.opened = Copy(result, 1, false);
        return Answer(std::move(call));
    }

    RegStatus RegQueryValueExA(RegKey key, const char* valueName, DWORD*, DWORD* type, BYTE* data,
                               DWORD* cbData) override {
        Call call(Call::Kind::Query, key);
        Name(call, valueName);
        call.type = Copy(type, 1, true);
        call.size = Copy(cbData, 1, true);
        call.data = Copy(data, Capacity(cbData), false);
        return Answer(std::move(call));
    }

    RegStatus RegEnumValueA(RegKey key, DWORD index, char* valueName, DWORD* nameChars, DWORD*,
                            DWORD* type, BYTE* data, DWORD* cbData) override {
        Call call(Call::Kind::EnumValue, key, index);
        call.text = Copy(valueName, Capacity(nameChars), false);
        call.textChars = Copy(nameChars, 1, true);
        call.type = Copy(type, 1, true);
        call.size = Copy(cbData, 1, true);
        call.data = Copy(data, Capacity(cbData), false);
        return Answer(std::move(call));
    }

    RegStatus RegEnumKeyExA(RegKey key, DWORD index, char* name, DWORD* nameChars, DWORD*,
                            char* className, DWORD* classChars, void* lastWriteTime) override {
        constexpr std::size_t kFileTime = 8;  // a FILETIME's bytes
        Call call(Call::Kind::EnumKey, key, index);
        call.text = Copy(name, Capacity(nameChars), false);
        call.textChars = Copy(nameChars, 1, true);
        call.className = Copy(className, Capacity(classChars), false);
        call.classChars = Copy(classChars, 1, true);
        call.written = Copy(static_cast<BYTE*>(lastWriteTime), kFileTime, true);
        return Answer(std::move(call));
    }

    // Called on the way out of a failure too: never throws. A key not
    // closed goes with the connection.
    RegStatus RegCloseKey(RegKey key) override {
        try {
            const auto call = std::make_shared<Call>(Call::Kind::Close, key);
            return Made(call) ? call->status : ERROR_INVALID_HANDLE;
        } catch (...) {
            return ERROR_INVALID_HANDLE;
        }
    }

private:
    static void Name(Call& call, const char* name) {
        call.named = name != nullptr;
        if (call.named) call.name = name;
    }

    // Hands the call to the host's thread and waits for it, at most the
    // limit; false when it was given up, now or before.
    bool Made(const std::shared_ptr<Call>& call) {
        std::unique_lock lock(line_->mutex);
        if (!givenUp_.empty()) return false;
        line_->call = call;
        line_->done = false;
        line_->changed.notify_all();
        if (line_->changed.wait_for(lock, limit_, [&] { return line_->done; })) {
            call->Back();
            return true;
        }
        line_->call = nullptr;
        line_->abandoned = true;
        line_->changed.notify_all();
        givenUp_ = call->kind == Call::Kind::Connect
                       ? name_ + " did not answer within " + Seconds(limit_) + ": " +
                             WhatToDo(line_->host) + " (--timeout waits longer)"
                       : name_ + " stopped answering while its registry was read (nothing within " +
                             Seconds(limit_) + ")";
        return false;
    }

    // The call's status; throws RegistryError when it was given up.
    RegStatus Answer(Call call) {
        const auto shared = std::make_shared<Call>(std::move(call));
        if (!Made(shared)) throw RegistryError(givenUp_);
        return shared->status;
    }

    const std::string name_;  // \\HOST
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
    // Names on the network are ASCII; an international one in its xn-- form.
    for (const char c : host)
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F)
            throw RegistryError(name +
                                " is no machine name: a machine's name or address is "
                                "ASCII (an international name in its xn-- form)");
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
    auto remote = std::make_unique<RemoteRegistry>(host, std::move(connector), limit);
    remote->Connect();
    return remote;
}

}  // namespace pondrake
