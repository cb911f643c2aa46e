#include "errs/errs.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#include <cstdlib>
#endif

#include "base/sha256.hpp"
#include "errs/client.hpp"
#include "platform/platform.hpp"

namespace errs {

namespace {

constexpr std::chrono::seconds kFlushLimit{2};

// The process's client: made once by Init and never destroyed, so reports from
// threads still running at exit never meet a dead client.
std::atomic<Client*> processClient{nullptr};

FlushFn noFlush() {
  return [] {};
}

std::string typeName(const std::type_info& t) {
#if defined(__GNUG__)
  int status = 0;
  char* name = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  if (status == 0 && name) {
    std::string s(name);
    std::free(name);
    return s;
  }
  std::free(name);
#endif
  return t.name();
}

// (type, value) of a caught fault; empty value for an empty exception_ptr.
std::pair<std::string, std::string> describe(const std::exception_ptr& fault) {
  if (!fault) return {};
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    std::string type = typeName(typeid(e));
    std::string what = e.what();
    return {type, what.empty() ? type : what};
  } catch (...) {
    return {"unknown", "unknown exception"};
  }
}

void reportFault(std::string_view type, std::string_view value, std::string_view op) {
  Client* c = processClient.load(std::memory_order_acquire);
  if (!c || value.empty()) return;
  c->captureFault(type, value, op);
  c->flush(kFlushLimit);
}

}  // namespace

FlushFn Init(std::string_view proc, std::string_view version, bool disabled, const UserIDFn& userID) {
  return initWithDSN(buildDSN(), proc, version, disabled, userID);
}

FlushFn initWithDSN(std::string_view dsn, std::string_view proc, std::string_view version, bool disabled,
                    const UserIDFn& userID) {
  try {
    if (disabled || dsn.empty()) return noFlush();
    static std::mutex initMu;
    std::lock_guard<std::mutex> lk(initMu);
    if (processClient.load()) return noFlush();

    Options o;
    o.dsn = dsn;
    o.release = "velkora@" + std::string(version);
    o.environment = "production";
    o.clientVersion = version;
    o.beforeSend = [](Event ev) { return scrub(std::move(ev)); };
    auto client = Client::create(std::move(o));
    if (!client) return noFlush();
    (*client)->setProcessScope(std::string(proc), userID);
    Client* c = client->release();
    processClient.store(c, std::memory_order_release);
    return [c] { c->flush(kFlushLimit); };
  } catch (...) {
    return noFlush();
  }
}

bool enabled() { return processClient.load(std::memory_order_acquire) != nullptr; }

void Report(const base::Error& err, std::string_view op) {
  Client* c = processClient.load(std::memory_order_acquire);
  if (!c || err.message().empty()) return;
  c->captureError(err, op);
}

void ReportPanic(std::string_view value, std::string_view op) {
  try {
    reportFault("panic", value, op);
  } catch (...) {
  }
}

void ReportPanic(const std::exception_ptr& fault, std::string_view op) {
  try {
    auto [type, value] = describe(fault);
    reportFault(type, value, op);
  } catch (...) {
  }
}

void Recover(const std::exception_ptr& fault) noexcept { ReportPanic(fault, ""); }

void runGuarded(const std::function<void()>& task) noexcept {
  try {
    if (task) task();
  } catch (...) {
    Recover(std::current_exception());
  }
}

std::string faultText(const std::exception_ptr& fault) {
  try {
    return describe(fault).second;
  } catch (...) {
    return "unknown exception";
  }
}

std::string hashMachineID(std::string_view raw) {
  if (raw.empty()) return "";
  return base::sha256Hex(raw);
}

std::string machineID() { return hashMachineID(platform::rawMachineID()); }

}  // namespace errs
