#include "update_signing.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "errors.h"
#include "shell_texts.h"

namespace sitebox::product {

namespace {

// The private key file: a first line that says what it is, so that a wrong
// file is named as such, then the key pair.
constexpr std::string_view kSecretHeader = "sitebox-update-secret-key: 1";

void InitSodium() {
  // Idempotent and thread-safe; it fails only without a random source.
  if (sodium_init() < 0) throw Exception("libsodium cannot start: no random source.");
}

std::string ToBase64(const unsigned char* bytes, std::size_t n) {
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, n, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// The bytes of `text` when it is base64 of exactly `n` bytes.
std::optional<std::vector<unsigned char>> FromBase64(std::string_view text, std::size_t n) {
  std::vector<unsigned char> bytes(n + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || len != n) {
    return std::nullopt;
  }
  bytes.resize(n);
  return bytes;
}

// The 64-byte secret key of a private key file's text (libsodium's form: the
// seed and the public key).
std::vector<unsigned char> SecretKeyOf(const std::string& fileText) {
  InitSodium();
  std::string_view text = fileText;
  std::optional<std::vector<unsigned char>> key;
  const std::size_t nl = text.find('\n');
  if (nl != std::string_view::npos && text.substr(0, nl) == kSecretHeader) {
    std::string_view rest = text.substr(nl + 1);
    constexpr std::string_view kField = "secret: ";
    if (rest.substr(0, kField.size()) == kField) {
      rest.remove_prefix(kField.size());
      rest = rest.substr(0, rest.find('\n'));
      key = FromBase64(rest, crypto_sign_SECRETKEYBYTES);
    }
  }
  if (!key) throw Exception(std::string(update_text::kBadSecretKey));
  // The public half inside must be the one the seed makes, or the file was
  // damaged (or put together by hand) and its signatures would not check.
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, key->data());
  const bool same = sodium_memcmp(sk, key->data(), sizeof sk) == 0;
  sodium_memzero(sk, sizeof sk);
  if (!same) throw Exception(std::string(update_text::kBadSecretKey));
  return *key;
}

std::string Hex(const unsigned char* bytes, std::size_t n) {
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, n);
  out.resize(n * 2);
  return out;
}

}  // namespace

UpdateKeyPair MakeUpdateKeyPair() {
  InitSodium();
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  UpdateKeyPair pair;
  pair.publicKey = ToBase64(pk, sizeof pk);
  pair.secretKeyFile = std::string(kSecretHeader) + "\nsecret: " + ToBase64(sk, sizeof sk) +
                       "\npublic: " + pair.publicKey + "\n";
  sodium_memzero(sk, sizeof sk);
  return pair;
}

std::string UpdatePublicKeyOf(const std::string& secretKeyFileText) {
  std::vector<unsigned char> sk = SecretKeyOf(secretKeyFileText);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  crypto_sign_ed25519_sk_to_pk(pk, sk.data());
  sodium_memzero(sk.data(), sk.size());
  return ToBase64(pk, sizeof pk);
}

std::string SignUpdateFeed(const std::string& secretKeyFileText, UpdateFeed& feed) {
  std::vector<unsigned char> sk = SecretKeyOf(secretKeyFileText);
  const std::string text = UpdateSignedText(feed);
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size(), sk.data());
  sodium_memzero(sk.data(), sk.size());
  feed.signature = ToBase64(sig, sizeof sig);
  return feed.signature;
}

bool IsUpdatePublicKey(const std::string& publicKey) {
  InitSodium();
  return FromBase64(publicKey, crypto_sign_PUBLICKEYBYTES).has_value();
}

std::string FileSha256Hex(const std::string& path) {
  InitSodium();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> buf(1 << 20);
  ssize_t n = 0;
  while ((n = read(fd, buf.data(), buf.size())) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return {};
    }
    crypto_hash_sha256_update(&state, buf.data(), static_cast<unsigned long long>(n));
  }
  close(fd);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return Hex(digest, sizeof digest);
}

std::string VerifyUpdate(const UpdateFeed& feed, const std::string& publicKey,
                         const std::string& archivePath) {
  InitSodium();
  const auto pk = FromBase64(publicKey, crypto_sign_PUBLICKEYBYTES);
  if (!pk) return std::string(update_text::kBadKey);
  // The feed first: nothing it says about the archive counts before its
  // signature does.
  const auto sig = FromBase64(feed.signature, crypto_sign_BYTES);
  const std::string text = UpdateSignedText(feed);
  if (!sig ||
      crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  text.size(), pk->data()) != 0) {
    return std::string(update_text::kBadSignature);
  }
  struct stat st {};
  if (stat(archivePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::string(update_text::kNotReadable);
  }
  if (static_cast<std::uint64_t>(st.st_size) != feed.size) {
    return UpdateSizeMismatchText(feed.size, static_cast<std::uint64_t>(st.st_size));
  }
  const std::string sum = FileSha256Hex(archivePath);
  if (sum.empty()) return std::string(update_text::kNotReadable);
  if (feed.sha256.size() != 64 || sodium_memcmp(sum.data(), feed.sha256.data(), 64) != 0) {
    return std::string(update_text::kChecksum);
  }
  return {};
}

}  // namespace sitebox::product
