#pragma once
// A cheap key of a distinguished name, read from its DER encoding, for
// finding the certificates whose subject may be a given name without asking
// the TLS library to decode every subject a system trusts.
//
// The library compares names by a canonical form: string values as UTF-8,
// ASCII letters in lower case, runs of white space as one space, leading and
// trailing white space dropped, the values of one RDN in sorted order. The
// key is made only of what that form keeps, so names the library holds equal
// always have equal keys. Equal keys do not make names equal: the library
// has the last word.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qw::tls {

// nullopt when the encoding is not a name this reader follows; such a name
// may still equal any other.
std::optional<std::uint64_t> name_key(std::string_view name_der);

}  // namespace qw::tls
