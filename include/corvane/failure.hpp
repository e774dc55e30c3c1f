// Failure: how the component reports that something went wrong, with a number, a source and a
// description, carried as a C++ exception. A host's own request failures take the same shape.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "corvane/export.hpp"
#include "corvane/text.hpp"

namespace corvane {

class CORVANE_API Failure : public std::exception {
 public:
  Failure(std::int32_t number, Text source, Text description)
      : number_(number), source_(std::move(source)), description_(std::move(description)) {}

  std::int32_t number() const noexcept { return number_; }
  const Text& source() const noexcept { return source_; }
  const Text& description() const noexcept { return description_; }
  const char* what() const noexcept override;  // the description as UTF-8

 private:
  std::int32_t number_;
  Text source_;
  Text description_;
  mutable std::string what_;
};

// The failure being handled, inside a catch block: a Failure as it is, std::bad_alloc as
// runtime error 7, any other exception as runtime error 51 with its message.
CORVANE_API Failure CurrentFailure();

}  // namespace corvane
