// The one shape of every exported function: run the body, and turn whatever it throws into an
// HRESULT (and, where there is something to say, the thread's error info). Nothing throws
// across the ABI.
#pragma once

#include <corvane/comrt.h>

#include <new>
#include <stdexcept>
#include <string>

namespace corvane::com {

// A failure with its HRESULT and, when a person needs to know why, a description for the
// thread's error info.
class ComError : public std::runtime_error {
 public:
  ComError(HRESULT code, const std::string& description)
      : std::runtime_error(description), code_(code) {}
  explicit ComError(HRESULT code) : std::runtime_error(std::string()), code_(code) {}
  HRESULT code() const noexcept { return code_; }

 private:
  HRESULT code_;
};

// Replaces the thread's error info with one that carries this description (UTF-8).
void set_error_description(const std::string& description) noexcept;

template <class Body>
HRESULT guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const ComError& e) {
    if (*e.what() != '\0') set_error_description(e.what());
    return e.code();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::exception& e) {
    set_error_description(e.what());
    return E_FAIL;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace corvane::com
