/*
 * Turns the exception being handled into a plain FailureReport, then delivers that report to a COM
 * client. CurrentFailureReport sorts the exception by type, and the two Report functions pass the
 * result on, either as the thread's error info or in the caller's EXCEPINFO. These three are
 * noexcept, so running out of memory on the way also ends as a code. ThrowIfFailed goes the other
 * way and makes exceptions of failed HRESULTs.
 */
#include "automation/boundary.h"

#include <exception>
#include <new>
#include <stdexcept>

#include "automation/values.h"
#include "platform/runtime/errors.h"

namespace corvane::automation {

namespace {

// The source of failures that are not the component's own reports.
constexpr char16_t kBoundarySource[] = u"Corvane";

// Accepts null and clears the pointer, so cleanup can run over pointers that were never filled.
template <class T>
void Release(T*& p) noexcept {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

void ThrowIfFailed(HRESULT hr) {
  if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
  if (FAILED(hr)) throw std::logic_error("an automation call inside Corvane failed");
}

FailureReport CurrentFailureReport() noexcept {
  FailureReport report;
  try {
    try {
      // Rethrows the current exception to find its type; with none being handled this would end
      // the process through std::terminate.
      throw;
    } catch (const Failure& f) {
      report.code = CorvaneFailureCode(f.number());
      report.source = f.source();
      report.description = f.description();
      report.has_text = true;
    } catch (const std::bad_alloc&) {
      report.code = E_OUTOFMEMORY;
    } catch (const std::exception& e) {
      report.code = E_FAIL;
      report.source = kBoundarySource;
      report.description = FromUtf8(e.what());
      report.has_text = true;
    } catch (...) {
      report.code = E_FAIL;
      report.source = kBoundarySource;
      report.description = u"Unexpected failure.";
      report.has_text = true;
    }
  } catch (...) {  // copying the texts ran out of memory
    // Replaces the whole report, so a source copied before the description failed is not left in
    // it.
    report = FailureReport{E_OUTOFMEMORY, false, {}, {}};
  }
  return report;
}

HRESULT ReportAsErrorInfo(const FailureReport& report, const IID& iid) noexcept {
  if (!report.has_text) {
    SetErrorInfo(0, nullptr);  // no stale error info for a failure that has none
    return report.code;
  }
  ICreateErrorInfo* create = nullptr;
  IErrorInfo* info = nullptr;
  BSTR source = nullptr;
  BSTR description = nullptr;
  try {
    source = ToBstr(report.source);
    description = ToBstr(report.description);
  } catch (...) {
    // Only `source` can be set here, since `description` is assigned by the last step of the try
    // block; SysFreeString accepts null.
    SysFreeString(source);
    SetErrorInfo(0, nullptr);
    return report.code;
  }
  if (SUCCEEDED(CreateErrorInfo(&create))) {
    create->SetGUID(iid);
    create->SetSource(source);
    create->SetDescription(description);
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))))
      SetErrorInfo(0, info);
  }
  // SetErrorInfo keeps its own reference, so the local ones are given up here.
  Release(info);
  Release(create);
  SysFreeString(source);
  SysFreeString(description);
  return report.code;
}

HRESULT ReportAsExcepInfo(const FailureReport& report, const IID& iid,
                          EXCEPINFO* excep_info) noexcept {
  if (!report.has_text) return report.code;
  if (!excep_info) {
    ReportAsErrorInfo(report, iid);
    return DISP_E_EXCEPTION;
  }
  *excep_info = EXCEPINFO{};
  try {
    // On success both strings belong to the caller, who frees them.
    excep_info->bstrSource = ToBstr(report.source);
    excep_info->bstrDescription = ToBstr(report.description);
  } catch (...) {
    SysFreeString(excep_info->bstrSource);
    *excep_info = EXCEPINFO{};
    return E_OUTOFMEMORY;
  }
  excep_info->wCode = 0;
  excep_info->scode = report.code;
  return DISP_E_EXCEPTION;
}

}  // namespace corvane::automation
