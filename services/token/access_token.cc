/*
 * Issues and checks signed access tokens: claims become a compact JSON object, signed with Ed25519
 * through OpenSSL, and sent as base64url(payload) "." base64url(signature).
 * SigningKey::LoadOrCreate finds or makes token.key in a directory (mode 0600, linked into place
 * so concurrent first starts keep one key) and keeps token.pub matching it. Sign encodes and signs
 * claims such as NewClaims builds. VerifyKey loads a public PEM, and Verify reverses the path:
 * size and shape checks, strict base64url decoding, a signature check over the exact payload
 * bytes, then a strict flat-JSON parse in DecodePayload and time checks. Both key classes free
 * their EVP_PKEY in their destructors.
 */
#include "services/token/access_token.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zelt::token {
namespace {

// The base64url alphabet, indexed by 6-bit value, so '-' is 62 and '_' is 63, matching the
// decoder's ranges below.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Ed25519 signatures are always 64 bytes; Sign's buffer and Verify's length check both rely on it.
constexpr size_t kSignatureBytes = 64;
// Longer than any group, user or id we issue; the token's own limit bounds it anyway.
constexpr size_t kMaxStringBytes = 1024;

// Casts an opaque key pointer back to EVP_PKEY for OpenSSL calls.
EVP_PKEY* Pkey(void* p) { return static_cast<EVP_PKEY*>(p); }

// 128 random bits as 32 lowercase hex digits, high nibble first, so byte 0xA7 gives "a7"; returns
// an empty string if the random generator fails.
std::string HexId() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) return {};
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

void AppendJsonString(std::string* out, const std::string& s) {
  *out += '"';
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      *out += buf;
    } else {
      *out += static_cast<char>(c);
    }
  }
  *out += '"';
}

// Field order and spelling are fixed; Verify checks the signature over the received bytes before
// parsing, so the encoder only has to produce text FlatJson accepts.
std::string EncodePayload(const Claims& c) {
  std::string out = "{\"v\":1,\"g\":";
  AppendJsonString(&out, c.group);
  out += ",\"u\":";
  AppendJsonString(&out, c.user);
  out += ",\"r\":";
  AppendJsonString(&out, c.role);
  out += ",\"iat\":" + std::to_string(c.issued_at);
  out += ",\"exp\":" + std::to_string(c.expires_at);
  out += ",\"jti\":";
  AppendJsonString(&out, c.id);
  out += '}';
  return out;
}

// The payload is one flat object of strings and integers; this reader accepts exactly that,
// so nothing a client sends can make it recurse or allocate beyond the token's own size.
class FlatJson {
 public:
  // One member's value: the string in text or the integer in number, chosen by is_string.
  struct Value {
    bool is_string = false;
    std::string text;
    int64_t number = 0;
  };

  explicit FlatJson(std::string_view s) : s_(s) {}

  // Calls field(name, value) for each member; false on any syntax error or duplicate.
  template <typename F>
  bool Parse(F field) {
    // Leading and trailing whitespace is allowed around the object; anything else outside it
    // fails.
    SkipSpace();
    if (!Eat('{')) return false;
    SkipSpace();
    if (Eat('}')) return AtEnd();
    // Names seen so far, each followed by a newline, so finding "\nname\n" means a duplicate
    // member, which fails the whole parse.
    std::string seen = "\n";
    for (;;) {
      SkipSpace();
      std::string name;
      if (!ReadString(&name)) return false;
      if (seen.find("\n" + name + "\n") != std::string::npos) return false;
      seen += name + "\n";
      SkipSpace();
      if (!Eat(':')) return false;
      SkipSpace();
      Value v;
      // A value opening with a quote is a string; anything else must be an integer, so true,
      // false, null, arrays and nested objects all fail.
      if (Peek() == '"') {
        v.is_string = true;
        if (!ReadString(&v.text)) return false;
      } else if (!ReadInteger(&v.number)) {
        return false;
      }
      // The callback can reject a member, which ends the parse with false.
      if (!field(name, v)) return false;
      SkipSpace();
      if (Eat('}')) return AtEnd();
      if (!Eat(',')) return false;
    }
  }

 private:
  // Returns '\0' past the end, which matches no character the parser looks for.
  char Peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool Eat(char c) {
    if (pos_ >= s_.size() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  void SkipSpace() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }
  bool AtEnd() {
    SkipSpace();
    return pos_ == s_.size();
  }

  // Reads exactly four hex digits of either case; "00e9" gives 0xE9.
  bool ReadHex4(unsigned* out) {
    if (s_.size() - pos_ < 4) return false;
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= c - '0';
      else if (c >= 'a' && c <= 'f')
        v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        v |= c - 'A' + 10;
      else
        return false;
    }
    *out = v;
    return true;
  }

  // Encodes a code point as UTF-8: 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
  static void AppendUtf8(std::string* out, unsigned cp) {
    if (cp < 0x80) {
      *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      *out += static_cast<char>(0xC0 | (cp >> 6));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out += static_cast<char>(0xE0 | (cp >> 12));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (cp >> 18));
      *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool ReadString(std::string* out) {
    if (!Eat('"')) return false;
    while (pos_ < s_.size()) {
      // Bounds each string near kMaxStringBytes, checked before each input character is taken.
      if (out->size() > kMaxStringBytes) return false;
      unsigned char c = s_[pos_++];
      if (c == '"') return true;
      // JSON requires control characters to be escaped, so a raw one inside the quotes fails.
      if (c < 0x20) return false;
      if (c != '\\') {
        *out += static_cast<char>(c);
        continue;
      }
      if (pos_ >= s_.size()) return false;
      char e = s_[pos_++];
      switch (e) {
        case '"':
          *out += '"';
          break;
        case '\\':
          *out += '\\';
          break;
        case '/':
          *out += '/';
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'u': {
          unsigned cp;
          if (!ReadHex4(&cp)) return false;
          // A low surrogate may only follow a high one.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low;
            if (!Eat('\\') || !Eat('u') || !ReadHex4(&low) || low < 0xDC00 || low > 0xDFFF)
              return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
    // Input ended before the closing quote.
    return false;
  }

  // Integers only: a fraction, an exponent or a value beyond int64 is the wrong type.
  bool ReadInteger(int64_t* out) {
    bool negative = Eat('-');
    size_t start = pos_;
    uint64_t v = 0;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      unsigned d = s_[pos_++] - '0';
      // Rejects before v * 10 + d could exceed INT64_MAX, so 9223372036854775807 is the largest
      // magnitude accepted.
      if (v > (static_cast<uint64_t>(INT64_MAX) - d) / 10) return false;
      v = v * 10 + d;
    }
    size_t digits = pos_ - start;
    // At least one digit and no leading zero: "0" passes, while "07" and a lone "-" fail.
    if (digits == 0 || (digits > 1 && s_[start] == '0')) return false;
    char next = Peek();
    // Checked explicitly so 1.5 or 1e3 fails as a number rather than as a syntax error later.
    if (next == '.' || next == 'e' || next == 'E') return false;
    *out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// Accepts exactly HexId's form: 32 lowercase hex digits.
bool IsHexId(const std::string& s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Known members are copied into Claims after a type check and unknown ones are skipped; afterwards
// all seven fields must be present, with version 1, a known role, a non-empty group and a
// HexId-shaped id.
std::optional<Claims> DecodePayload(std::string_view payload, std::string* why) {
  Claims c;
  int64_t version = 0;
  // Bit i marks fields[i]; all seven present is 0x7F, so a payload missing "jti" (bit 6) ends at
  // 0x3F and fails.
  unsigned have = 0;  // one bit per required field
  FlatJson json(payload);
  bool ok = json.Parse([&](const std::string& name, const FlatJson::Value& v) {
    struct Field {
      const char* name;
      bool is_string;
      std::string* text;
      int64_t* number;
    } const fields[] = {
        {"v", false, nullptr, &version},       {"g", true, &c.group, nullptr},
        {"u", true, &c.user, nullptr},         {"r", true, &c.role, nullptr},
        {"iat", false, nullptr, &c.issued_at}, {"exp", false, nullptr, &c.expires_at},
        {"jti", true, &c.id, nullptr},
    };
    for (unsigned i = 0; i < std::size(fields); ++i) {
      if (name != fields[i].name) continue;
      // A known name with the wrong type, such as "exp" as a string, rejects the whole payload.
      if (v.is_string != fields[i].is_string) return false;
      if (fields[i].text)
        *fields[i].text = v.text;
      else
        *fields[i].number = v.number;
      have |= 1u << i;
      return true;
    }
    return true;  // a member we do not know is left alone
  });
  if (!ok) {
    if (why) *why = "payload is not a flat object of the right types";
    return std::nullopt;
  }
  if (have != 0x7Fu) {
    if (why) *why = "payload lacks a field";
    return std::nullopt;
  }
  if (version != 1) {
    if (why) *why = "unknown version";
    return std::nullopt;
  }
  if (c.role != kRoleUser && c.role != kRoleServer) {
    if (why) *why = "unknown role";
    return std::nullopt;
  }
  if (c.group.empty() || !IsHexId(c.id)) {
    if (why) *why = "empty group or malformed id";
    return std::nullopt;
  }
  return c;
}

// Reads the whole file as bytes; false only when it cannot be opened.
bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

// PEM text of the private key, unencrypted; empty if writing fails.
std::string PrivatePem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string out;
  if (PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    char* data;
    long n = BIO_get_mem_data(bio, &data);
    out.assign(data, n);
  }
  BIO_free(bio);
  return out;
}

std::string PublicPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string out;
  if (PEM_write_bio_PUBKEY(bio, key) == 1) {
    char* data;
    long n = BIO_get_mem_data(bio, &data);
    out.assign(data, n);
  }
  BIO_free(bio);
  return out;
}

// A fresh Ed25519 key, or null if OpenSSL cannot make one; the context is freed either way.
EVP_PKEY* NewEd25519() {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (ctx && EVP_PKEY_keygen_init(ctx) == 1) EVP_PKEY_keygen(ctx, &key);
  EVP_PKEY_CTX_free(ctx);
  return key;
}

// Loops over short writes and EINTR, then fsyncs so the data is on disk before the file is linked
// or renamed into place.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return fsync(fd) == 0;
}

// Writes a file next to path and moves it into place; with exclusive, an existing path wins
// (link() does not replace), so two first starts agree on one key.
bool WriteFileAtomically(const std::string& path, const std::string& data, mode_t mode,
                         bool exclusive, std::string* error) {
  // The pid suffix keeps two processes from writing the same temporary file.
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  // O_NOFOLLOW refuses a symlink at the temporary path; the fchmod below sets the mode exactly,
  // since open's mode is masked by umask and ignored for an existing file.
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) {
    *error = "cannot create " + tmp + ": " + strerror(errno);
    return false;
  }
  bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, data);
  close(fd);
  if (ok) {
    if (exclusive) {
      // EEXIST means another process linked its key first; that counts as success, and the caller
      // then reads whichever file won.
      ok = link(tmp.c_str(), path.c_str()) == 0 || errno == EEXIST;
      unlink(tmp.c_str());
    } else {
      // rename replaces an existing file atomically, so readers of token.pub see either the old or
      // the new whole file.
      ok = rename(tmp.c_str(), path.c_str()) == 0;
    }
  } else {
    unlink(tmp.c_str());
  }
  if (!ok) *error = "cannot write " + path + ": " + strerror(errno);
  return ok;
}

EVP_PKEY* ReadPrivateKey(const std::string& path, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + strerror(errno);
    return nullptr;
  }
  struct stat st;
  // Only a regular file with no group or other permission bits is read: 0600 passes, 0640 fails.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0) {
    close(fd);
    *error = path + " is not a regular file only its owner may use";
    return nullptr;
  }
  // Once fdopen succeeds, fclose closes fd; only when fdopen fails is fd closed directly.
  FILE* f = fdopen(fd, "r");
  EVP_PKEY* key = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
  if (f)
    fclose(f);
  else
    close(fd);
  if (!key || EVP_PKEY_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    *error = path + " does not hold an Ed25519 private key";
    return nullptr;
  }
  return key;
}

}  // namespace

// Unpadded: each 3 bytes give 4 characters, and a trailing 1 or 2 bytes give 2 or 3, so 5 bytes
// encode to 7 characters.
std::string Base64UrlEncode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (bytes.size() - i == 1) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
  } else if (bytes.size() - i == 2) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
  // A length of 4k+1 leaves 6 bits, too few for a byte, so the encoder never produces it.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '-')
      v = 62;
    else if (c == '_')
      v = 63;
    else
      return std::nullopt;
    // Only the low bits of acc matter; older bits shift out of the 32-bit value without touching
    // the bytes still to be extracted.
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Leftover bits must be zero, so each token has exactly one spelling.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// Stamps a fresh random id; expires_at is now plus lifetime_s.
Claims NewClaims(const std::string& group, const std::string& user, const std::string& role,
                 int64_t now, int64_t lifetime_s) {
  Claims c;
  c.group = group;
  c.user = user;
  c.role = role;
  c.id = HexId();
  c.issued_at = now;
  c.expires_at = now + lifetime_s;
  return c;
}

// Lacking a caller's error string, messages go to a local one so the code below can always write
// *error.
std::unique_ptr<SigningKey> SigningKey::LoadOrCreate(const std::string& dir, std::string* error) {
  std::string scratch;
  if (!error) error = &scratch;
  const std::string key_path = dir + "/token.key", pub_path = dir + "/token.pub";
  struct stat st;
  // lstat, not stat, so a symlink at token.key counts as present and is then refused by
  // ReadPrivateKey's O_NOFOLLOW; only ENOENT leads to generating a key.
  if (lstat(key_path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      *error = "cannot look at " + key_path + ": " + strerror(errno);
      return nullptr;
    }
    EVP_PKEY* fresh = NewEd25519();
    if (!fresh) {
      *error = "cannot generate an Ed25519 key";
      return nullptr;
    }
    std::string pem = PrivatePem(fresh);
    EVP_PKEY_free(fresh);
    if (pem.empty() || !WriteFileAtomically(key_path, pem, 0600, true, error)) return nullptr;
  }
  // The key is always read back from disk, even just after writing it, so this process signs with
  // the file that won any race.
  EVP_PKEY* key = ReadPrivateKey(key_path, error);
  if (!key) return nullptr;
  std::unique_ptr<SigningKey> out(new SigningKey(key));
  // token.pub follows the key: rewritten when missing or not the key's own.
  std::string pub = out->PublicKeyPem(), on_disk;
  // token.pub is rewritten when it is unreadable or differs from the loaded key's public PEM.
  if (!ReadFile(pub_path, &on_disk) || on_disk != pub) {
    if (!WriteFileAtomically(pub_path, pub, 0644, false, error)) return nullptr;
  }
  return out;
}

// A key kept in memory only; nothing is written to disk.
std::unique_ptr<SigningKey> SigningKey::Generate() {
  EVP_PKEY* key = NewEd25519();
  if (!key) return nullptr;
  return std::unique_ptr<SigningKey>(new SigningKey(key));
}

SigningKey::~SigningKey() { EVP_PKEY_free(Pkey(pkey_)); }

std::string SigningKey::PublicKeyPem() const { return PublicPem(Pkey(pkey_)); }

// Returns an empty string when signing fails; Ed25519 takes no separate digest, hence the null
// digest in the init call.
std::string SigningKey::Sign(const Claims& claims) const {
  const std::string payload = EncodePayload(claims);
  unsigned char sig[kSignatureBytes];
  size_t sig_len = sizeof sig;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok =
      ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, Pkey(pkey_)) == 1 &&
      EVP_DigestSign(ctx, sig, &sig_len, reinterpret_cast<const unsigned char*>(payload.data()),
                     payload.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return {};
  return Base64UrlEncode(payload) + "." +
         Base64UrlEncode(std::string_view(reinterpret_cast<char*>(sig), sig_len));
}

std::unique_ptr<VerifyKey> VerifyKey::Load(const std::string& pem_file, std::string* error) {
  std::string pem;
  if (!ReadFile(pem_file, &pem)) {
    if (error) *error = "cannot read " + pem_file + ": " + strerror(errno);
    return nullptr;
  }
  auto key = FromPem(pem, error);
  if (!key && error) *error = pem_file + ": " + *error;
  return key;
}

std::unique_ptr<VerifyKey> VerifyKey::FromPem(std::string_view pem, std::string* error) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (!key || EVP_PKEY_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    if (error) *error = "not an Ed25519 public key";
    return nullptr;
  }
  return std::unique_ptr<VerifyKey>(new VerifyKey(key));
}

VerifyKey::~VerifyKey() { EVP_PKEY_free(Pkey(pkey_)); }

std::optional<Claims> VerifyKey::Verify(std::string_view token, int64_t now,
                                        std::string* why) const {
  auto fail = [why](const char* reason) -> std::optional<Claims> {
    if (why) *why = reason;
    return std::nullopt;
  };
  // Cheap shape checks come before the signature: a size limit, then exactly one dot.
  if (token.size() > kMaxTokenBytes) return fail("token too long");
  size_t dot = token.find('.');
  if (dot == std::string_view::npos || token.find('.', dot + 1) != std::string_view::npos)
    return fail("not two parts");
  auto payload = Base64UrlDecode(token.substr(0, dot));
  auto sig = Base64UrlDecode(token.substr(dot + 1));
  if (!payload || !sig) return fail("bad base64url");
  // Together with Base64UrlDecode's strict trailing bits, this length check leaves each valid
  // token a single spelling.
  if (sig->size() != kSignatureBytes) return fail("bad signature length");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool good = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, Pkey(pkey_)) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig->data()),
                               sig->size(), reinterpret_cast<const unsigned char*>(payload->data()),
                               payload->size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!good) return fail("bad signature");
  // DecodePayload sets why itself on failure.
  auto claims = DecodePayload(*payload, why);
  if (!claims) return std::nullopt;
  // Both time checks allow kClockSkew of slack: with expires_at = 1000 a token still passes at now
  // = 999 + kClockSkew and fails at 1000 + kClockSkew.
  if (claims->expires_at + kClockSkew <= now) return fail("expired");
  if (claims->issued_at > now + kClockSkew) return fail("issued in the future");
  // A token issued after its own expiry is refused even with a valid signature.
  if (claims->issued_at > claims->expires_at) return fail("expires before issued");
  return claims;
}

}  // namespace zelt::token
