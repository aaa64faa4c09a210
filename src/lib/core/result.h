#pragma once
// A value or a Swedish error text: what every command body and most library calls answer.

#include <string>
#include <utility>
#include <variant>

namespace vokt {

struct Error {
  std::string text;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::move(value)) {}
  Result(Error error) : data_(std::move(error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  const std::string& error() const { return std::get<1>(data_).text; }

 private:
  std::variant<T, Error> data_;
};

struct Unit {};

// For operations that answer nothing or an error text.
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace vokt
