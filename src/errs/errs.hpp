#pragma once
// Process-wide error reporting: faults and errors only the developers can act
// on go to the error-collection service, tagged with the process kind ("proc")
// and the operation that failed ("op"). Reporting never fails its caller.
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace errs {

/// The build environment ("production" for release builds).
std::string buildEnv();
/// The reporting DSN the program was built with; empty switches reporting off.
std::string buildDSN();
/// True when the build environment is not exactly "production".
bool devBuild();

/// Yields this machine's anonymous identifier; a failure leaves the user unset.
using UserIDFn = std::function<base::Result<std::string>()>;
/// Waits at most 2 s for queued reports to be delivered; does nothing when reporting is off.
using FlushFn = std::function<void()>;

/// Turns reporting on with the build's DSN unless `disabled` or the DSN is empty;
/// sets "proc" = `proc` and the user from `userID`. Never fails: returns a
/// do-nothing flush when reporting stays off. Call once, before other threads start.
FlushFn Init(std::string_view proc, std::string_view version, bool disabled, const UserIDFn& userID);
/// Init with an explicit DSN in place of the build's. Reporting turns on at most
/// once; later calls return a do-nothing flush.
FlushFn initWithDSN(std::string_view dsn, std::string_view proc, std::string_view version, bool disabled,
                    const UserIDFn& userID);
/// True once Init has turned reporting on.
bool enabled();

/// Reports an error value with "op" = `op`; nothing when off or the error is empty. Does not wait.
void Report(const base::Error& err, std::string_view op);
/// Reports a caught fault with its text, "op" only when `op` is not empty, then
/// waits up to 2 s for delivery; nothing when off or `value` is empty.
void ReportPanic(std::string_view value, std::string_view op);
/// ReportPanic for a caught exception (typically std::current_exception() in a catch block).
void ReportPanic(const std::exception_ptr& fault, std::string_view op);

/// The guard for a background task's catch (...) block: reports the fault
/// through ReportPanic with no "op" and returns, so only that task ends.
/// Does nothing for an empty exception_ptr.
void Recover(const std::exception_ptr& fault = std::current_exception()) noexcept;
/// Runs `task`, stopping and reporting (as Recover) any exception that escapes it.
void runGuarded(const std::function<void()>& task) noexcept;

/// A fault's text: what() of a std::exception (its type when what() is empty),
/// "unknown exception" for anything else, empty for an empty exception_ptr.
std::string faultText(const std::exception_ptr& fault);

/// Lower-case hex SHA-256 of the raw machine id; empty when the raw id is empty.
std::string hashMachineID(std::string_view raw);
/// The anonymous, stable machine identifier: hashMachineID(platform::rawMachineID()).
std::string machineID();

}  // namespace errs
