/*
 * Replaces a file in two stages: the content is written and flushed under a temporary name, then
 * moved over the target. The move comes only after the flush has succeeded, so the target's name
 * never refers to partly written content. Each failure after the temporary file is created ends
 * with an attempt to delete it.
 */
#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "platform/file_replacement.hpp"
#include "platform/file_writing.hpp"

namespace qw::platform {
namespace {

// The new content, complete and on the disk, under `temporary`: a file of
// its own, never one that a link planted there points to.
std::expected<void, ErrorChain> write_durably(const std::filesystem::path& temporary, std::string_view content) {
  // Having no stale file is the usual case, not an error.
  if (!DeleteFileW(temporary.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    return std::unexpected(file_error("cannot remove the stale temporary file"));
  }
  // CREATE_NEW fails if the name has reappeared since the deletion, and share mode 0 keeps other
  // openers out until the handle is closed.
  const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(file_error("cannot create the temporary file"));
  std::expected<void, ErrorChain> written = write_whole(file, content);
  if (written && !FlushFileBuffers(file)) written = std::unexpected(file_error("cannot flush"));
  // Closed on success and failure alike: while this unshared handle is open, the file can be
  // neither renamed nor deleted.
  CloseHandle(file);
  return written;
}

}  // namespace

std::expected<void, ErrorChain> replace_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::path temporary = path;
  temporary += L".tmp";
  if (auto written = write_durably(temporary, content); !written) {
    DeleteFileW(temporary.c_str());
    return written;
  }
  // Write-through makes the call return only once the move is on the disk.
  if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Built before the deletion, which can overwrite the thread's last error.
    ErrorChain error = file_error("cannot rename the temporary file");
    DeleteFileW(temporary.c_str());
    return std::unexpected(std::move(error));
  }
  return {};
}

}  // namespace qw::platform
