#pragma once
// Passing a failure on: when a step's std::expected holds an error, the
// enclosing function (or coroutine) returns that error at once.
//
//   auto settings = resolve_settings(command_line, environment);
//   QW_RETURN_IF_ERROR(settings);
//   use(*settings);

#include <expected>
#include <utility>

#define QW_RETURN_IF_ERROR(result)                                        \
  do {                                                                    \
    if (!(result)) return std::unexpected(std::move((result).error()));   \
  } while (false)

#define QW_CO_RETURN_IF_ERROR(result)                                        \
  do {                                                                       \
    if (!(result)) co_return std::unexpected(std::move((result).error()));   \
  } while (false)
