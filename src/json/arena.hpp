#pragma once

#include <boost/json/storage_ptr.hpp>

namespace qw::json {

// A fresh arena for one parsed document: memory is taken in growing blocks
// and given back all at once with the last value that uses it. Large blocks
// are asked to be backed by huge pages, which makes a large reply cheaper to
// build than page-by-page faults.
boost::json::storage_ptr make_arena();

// Memory that is given back as soon as it is freed, large blocks again on
// huge pages: for buffers that grow and are replaced while a document is read.
boost::json::storage_ptr freeing_memory();

}  // namespace qw::json
