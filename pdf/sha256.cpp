// OpenSSL picks the fastest SHA-256 the CPU offers (SHA extensions where present).
#include "pdf/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace quorvel::pdf {

// Streams bytes through one OpenSSL digest context: construction starts it, updates add data in
// order, and finishHex ends it, with a failed step thrown as std::runtime_error.
void Sha256::Free::operator()(EVP_MD_CTX* context) const {
  EVP_MD_CTX_free(context);
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  // If initialisation fails, the throw still frees the context, because context_ is already
  // constructed.
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

void Sha256::update(const void* data, std::size_t size) {
  if (EVP_DigestUpdate(context_.get(), data, size) != 1) throw std::runtime_error("SHA-256 update failed");
}

std::string Sha256::finishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) throw std::runtime_error("SHA-256 failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first: byte 0x3A gives '3', then 'a', so 32 digest bytes become 64 digits.
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0F]);
  }
  return hex;
}

std::string sha256Hex(std::string_view data) {
  // A fresh context per call, so concurrent calls share no digest state.
  Sha256 hash;
  hash.update(data);
  return hash.finishHex();
}

}  // namespace quorvel::pdf
