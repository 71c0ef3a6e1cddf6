// The author's signature on an update: an Ed25519 key pair made once by the
// author (the private half stays in a file of theirs, the public half goes
// into the product's Config.ini as `updatekey`), the signature /package puts
// into the feed, and the product's check of a downloaded archive against the
// feed and the built-in key before anything of it is unpacked. libsodium is
// linked statically, so a product needs no library of the system for it.
#pragma once

#include <string>

#include "update_feed.h"

namespace sitebox::product {

struct UpdateKeyPair {
  std::string publicKey;      // base64 of the 32 public-key bytes, Config.ini's `updatekey`
  std::string secretKeyFile;  // the text of the author's private key file
};

// A new key pair from the system's random source.
UpdateKeyPair MakeUpdateKeyPair();

// The public key (base64) of the private key file's text; raises Exception
// (in Chinese) when the text is not such a file.
std::string UpdatePublicKeyOf(const std::string& secretKeyFileText);

// Signs UpdateSignedText(feed) with the private key file's key, stores the
// signature in `feed.signature` and returns it; raises Exception (in
// Chinese) when the text is not a private key file.
std::string SignUpdateFeed(const std::string& secretKeyFileText, UpdateFeed& feed);

// Empty when the feed is signed by `publicKey` (base64, as in Config.ini)
// and the file at `archivePath` is the feed's archive (its size, then its
// SHA-256); else the reason in Chinese words for the user.
std::string VerifyUpdate(const UpdateFeed& feed, const std::string& publicKey,
                         const std::string& archivePath);

// Whether `publicKey` is base64 of 32 bytes, as Config.ini's `updatekey` must be.
bool IsUpdatePublicKey(const std::string& publicKey);

// The SHA-256 of the file at `path` as 64 lower-case hexadecimal digits;
// empty when it cannot be read.
std::string FileSha256Hex(const std::string& path);

}  // namespace sitebox::product
