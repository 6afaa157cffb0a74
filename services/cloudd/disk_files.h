// Files of zelt-cloudd on disk: a temporary file that an upload streams into (owner-only,
// removed unless it was kept, its MD5 taken while it is written) and an open stored file that
// downloads send from. A TempFile belongs to one request at a time; a BlobFile is shared,
// read-only, by any thread.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zelt::cloudd {

class TempFile {
 public:
  // Creates DIR/PREFIX<random> with mode 0600; null and *error when it cannot.
  static std::unique_ptr<TempFile> Create(const std::string& dir, const std::string& prefix,
                                          std::string* error);
  ~TempFile();  // removes the file unless Keep() was called
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool Write(std::string_view bytes);
  // Flushes the content to disk and closes the file; the digest is final afterwards.
  bool Finish();
  // Moves the file to `path` (same file system); from then on it is not removed.
  bool MoveTo(const std::string& path);
  // Reads the whole content back (after Finish).
  bool ReadAll(std::string* out) const;

  const std::string& path() const { return path_; }
  uint64_t size() const { return size_; }
  const std::string& md5() const { return md5_; }  // lower-case hex, after Finish

 private:
  TempFile(int fd, std::string path);

  int fd_;
  std::string path_;
  uint64_t size_ = 0;
  EVP_MD_CTX* md5_ctx_;
  std::string md5_;
  bool kept_ = false;
};

// An open stored file; the descriptor stays valid even when a newer upload replaces the file,
// so a download that has it sends the whole old content.
struct BlobFile {
  BlobFile(int fd, uint64_t size) : fd(fd), size(size) {}
  ~BlobFile();
  BlobFile(const BlobFile&) = delete;
  BlobFile& operator=(const BlobFile&) = delete;
  const int fd;
  const uint64_t size;
};

// Opens a stored file for reading; null when it does not exist (errno is left set).
std::shared_ptr<const BlobFile> OpenBlob(const std::string& path);

// Random lower-case hex of `bytes` random bytes; empty when the generator fails.
std::string RandomHex(size_t bytes);

// Lower-case hexadecimal MD5 of `bytes`.
std::string Md5Hex(std::string_view bytes);

}  // namespace zelt::cloudd
