// Incremental SHA-256 over OpenSSL's EVP interface, with the digest always written as lower-case hex.
#pragma once

#include <memory>
#include <string>
#include <string_view>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace quorvel::pdf {

class Sha256 {
 public:
  Sha256();
  void update(const void* data, std::size_t size);
  void update(std::string_view data) { update(data.data(), data.size()); }
  // 64 lower-case hex digits; the object cannot be updated afterwards.
  std::string finishHex();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* context) const;
  };
  std::unique_ptr<EVP_MD_CTX, Free> context_;
};

std::string sha256Hex(std::string_view data);

}  // namespace quorvel::pdf
