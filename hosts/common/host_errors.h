// The failures a host's Request raises when the body cannot be delivered, and what each one
// means for the HTTP answer. Each number is negative (an HRESULT in the network facility), so
// the component's handlers keep the host's description as it travels up to the page.
#pragma once

#include <cstdint>
#include <string>

#include "corvane/corvane.hpp"

namespace corvane::host {

// Why a run failed, as the host knows it: a body read that the host failed itself, or what
// the host learnt of the component's out-of-memory failure.
enum class HostFault {
  kNone,
  kReadTimedOut,    // the client sent nothing for the read time-out
  kScriptTimedOut,  // the page ran past its Server.ScriptTimeout
  kClientGone,      // the connection ended before the declared body did
  kHostFailed,      // the host could not read its own copy of the body (disk error, ...)
  kStorageFull,     // a spool file found its directory full (or over quota)
  kStorageFailed,   // a spool file could not be made, written or read back otherwise
  kOutOfMemory,     // the run ran out of memory itself
  kTypeRefused,     // a file is not of a type the host takes (--accept-types)
};

// Whether a failure number (as a caller of Tamrel.Form sees it) is the out-of-memory error
// (7), which the component also reports for a spool file it could not use.
bool IsOutOfMemoryFailure(std::int32_t number) noexcept;

// Failure numbers, one per fault (append only).
inline constexpr std::int32_t kReadTimedOutNumber = static_cast<std::int32_t>(0x80072EE2u);
inline constexpr std::int32_t kClientGoneNumber = static_cast<std::int32_t>(0x80072EFEu);
inline constexpr std::int32_t kScriptTimedOutNumber = static_cast<std::int32_t>(0x800705B4u);
inline constexpr std::int32_t kHostFailedNumber = static_cast<std::int32_t>(0x80004005u);
// Not supported (a file of a type the host does not take), with its source.
inline constexpr std::int32_t kTypeRefusedNumber = static_cast<std::int32_t>(0x80070032u);
inline constexpr char16_t kAcceptTypesSource[] = u"Host.AcceptTypes";

// The source every host failure carries.
inline constexpr char16_t kRequestSource[] = u"Request.BinaryRead";

// "The client stopped sending the request body (read timed out after N s)"
Failure ReadTimedOut(int seconds);
// "Script timed out"
Failure ScriptTimedOut();
// "The client closed the connection after R of T bytes of the request body"
Failure ClientGone(std::int64_t received, std::int64_t total);
// "The host could not read the request body: <reason>"
Failure HostFailed(const std::string& reason);

}  // namespace corvane::host
