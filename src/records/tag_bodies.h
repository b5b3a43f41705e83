#pragma once
// The bodies of the tag routes that take one: the words to resolve with
// what the producer points at, and words deposited on one part.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.h"
#include "records/pointer_moves.h"

namespace sorvani {

struct ResolveRequest {
  std::string words;
  Pointer pointer;  // {} when the producer points at nothing
  std::vector<std::string> guess;  // entity ids the caller thinks are meant
  bool deposit = true;             // a convergent answer records new words
};

struct DepositRequest {
  std::string entity;
  std::string words;
  bool retract = false;  // take the words back instead
};

json::ReadResult<ResolveRequest> read_resolve_request_body(std::string_view bytes);
json::ReadResult<DepositRequest> read_deposit_request_body(std::string_view bytes);

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Record<ResolveRequest> {
  static constexpr std::string_view name = "ResolveRequest";
  static constexpr auto fields = Fields{
      field("words", &ResolveRequest::words),
      field("pointer", &ResolveRequest::pointer, defaulted),
      field("guess", &ResolveRequest::guess, defaulted),
      field("deposit", &ResolveRequest::deposit, defaulted),
  };
};

template <>
struct Record<DepositRequest> {
  static constexpr std::string_view name = "DepositRequest";
  static constexpr auto fields = Fields{
      field("entity", &DepositRequest::entity),
      field("words", &DepositRequest::words),
      field("retract", &DepositRequest::retract, defaulted),
  };
};

}  // namespace sorvani::json
