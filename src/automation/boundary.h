// The one shape of every ABI method: run the body, and turn whatever leaves it into an HRESULT
// and the failure's number, source and description for the client. Nothing throws across the
// boundary.
//
//   our Failure         its number as the HRESULT (CorvaneFailureCode), source, description
//   std::bad_alloc      E_OUTOFMEMORY, nothing else
//   anything else       E_FAIL, with the exception's message as the description
#pragma once

#include <utility>

#include "automation/com_api.h"
#include "platform/runtime/text.h"

namespace corvane::automation {

// For calls inside the automation layer that cannot fail unless something of ours is wrong:
// out of memory as std::bad_alloc, anything else as a logic error, both for the boundary to
// report.
void ThrowIfFailed(HRESULT hr);

struct FailureReport {
  HRESULT code = E_FAIL;
  bool has_text = false;  // false for out of memory
  Text source;
  Text description;
};

// The exception being handled, inside a catch block.
FailureReport CurrentFailureReport() noexcept;

// A vtable call's delivery: the thread's error info is set (or cleared when there is no text);
// returns the code.
HRESULT ReportAsErrorInfo(const FailureReport& report, const IID& iid) noexcept;

// Invoke's delivery: EXCEPINFO filled (wCode 0, scode the code, no help file or context) and
// DISP_E_EXCEPTION returned; out of memory is returned as it is. Without an EXCEPINFO the error
// info carries the failure instead.
HRESULT ReportAsExcepInfo(const FailureReport& report, const IID& iid,
                          EXCEPINFO* excep_info) noexcept;

// Runs a vtable member's body, which returns an HRESULT.
template <class Body>
HRESULT GuardedMember(const IID& iid, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return ReportAsErrorInfo(CurrentFailureReport(), iid);
  }
}

// Runs any other ABI method's body (no error info): failures become their code only.
template <class Body>
HRESULT Guarded(Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return CurrentFailureReport().code;
  }
}

}  // namespace corvane::automation
