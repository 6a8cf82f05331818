// Test PDFs written from scratch at test time: a tiny writer for text, empty, CJK (with a ToUnicode map),
// compressed and oversized pages, plus damaged variants, and a temporary folder that removes itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::testing::pdf {

// Content-stream operators drawing `lines` in Helvetica, one line under the other.
std::string textOps(const std::vector<std::string>& lines);
// Content-stream operators drawing the code points `text` with the CJK font (each mapped through ToUnicode).
std::string cjkOps(const std::u32string& text);

struct PageSpec {
  std::vector<std::string> contents;  // one content stream each; an empty list gives a page without /Contents
};

struct PdfSpec {
  std::vector<PageSpec> pages;
  bool compress = false;   // FlateDecode every content stream
  bool breakXref = false;  // write wrong offsets in the cross-reference table
};

std::string writePdf(const PdfSpec& spec);
// One page per entry, each with a single uncompressed content stream.
std::string simplePdf(const std::vector<std::string>& pageContents);

void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);
std::string sha256Of(const std::string& bytes);

// Runs qpdf to encrypt `input` into `output` with AES-256; returns false when qpdf is unavailable or fails.
bool encryptWithQpdf(const std::filesystem::path& input, const std::filesystem::path& output,
                     const std::string& userPassword, const std::string& ownerPassword);

// A fresh folder under the system temp folder, removed with everything in it (permissions restored first).
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs `body` in a child process that has dropped root (uid/gid 65534) when the tests run as root, or in
// this process otherwise, so that permission bits really deny. Returns what `body` returned.
std::string runWithoutRoot(const std::function<std::string()>& body);

}  // namespace quorvel::testing::pdf
