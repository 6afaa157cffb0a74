#include "services/cloudd/disk_files.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace zelt::cloudd {
namespace {

std::string Hex(const unsigned char* bytes, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
  return out;
}

}  // namespace

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return {};
  return Hex(raw.data(), raw.size());
}

std::string Md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr) != 1) return {};
  return Hex(digest, len);
}

std::unique_ptr<TempFile> TempFile::Create(const std::string& dir, const std::string& prefix,
                                           std::string* error) {
  std::string name = RandomHex(12);
  if (name.empty()) {
    *error = "no random bytes for a file name";
    return nullptr;
  }
  std::string path = dir + "/" + prefix + name;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<TempFile>(new TempFile(fd, std::move(path)));
}

TempFile::TempFile(int fd, std::string path)
    : fd_(fd), path_(std::move(path)), md5_ctx_(EVP_MD_CTX_new()) {
  if (md5_ctx_ && EVP_DigestInit_ex(md5_ctx_, EVP_md5(), nullptr) != 1) {
    EVP_MD_CTX_free(md5_ctx_);
    md5_ctx_ = nullptr;
  }
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!kept_) ::unlink(path_.c_str());
  EVP_MD_CTX_free(md5_ctx_);
}

bool TempFile::Write(std::string_view bytes) {
  if (fd_ < 0 || !md5_ctx_) return false;
  if (EVP_DigestUpdate(md5_ctx_, bytes.data(), bytes.size()) != 1) return false;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
    size_ += static_cast<uint64_t>(n);
  }
  return true;
}

bool TempFile::Finish() {
  if (fd_ < 0 || !md5_ctx_) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  bool ok = EVP_DigestFinal_ex(md5_ctx_, digest, &len) == 1;
  if (ok) md5_ = Hex(digest, len);
  // On disk before a row may name it: after a crash no row points at a short file.
  ok = ::fdatasync(fd_) == 0 && ok;
  ok = ::close(fd_) == 0 && ok;
  fd_ = -1;
  return ok;
}

bool TempFile::MoveTo(const std::string& path) {
  if (::rename(path_.c_str(), path.c_str()) != 0) return false;
  path_ = path;
  kept_ = true;
  return true;
}

bool TempFile::ReadAll(std::string* out) const {
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->resize(size_);
  size_t done = 0;
  while (done < out->size()) {
    ssize_t n = ::pread(fd, out->data() + done, out->size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return done == out->size();
}

BlobFile::~BlobFile() { ::close(fd); }

std::shared_ptr<const BlobFile> OpenBlob(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return nullptr;
  }
  return std::make_shared<BlobFile>(fd, static_cast<uint64_t>(st.st_size));
}

}  // namespace zelt::cloudd
