#pragma once
// UTF-16 from Windows as bytes: UTF-8 for valid text, and WTF-8 (surrogates
// encoded like scalar values, which no UTF-8 check accepts) for the rest.

#include <string>
#include <string_view>

namespace qw::platform {

std::string wtf8_from_wide(std::wstring_view wide);
std::wstring wide_from_utf8(std::string_view utf8);

}  // namespace qw::platform
