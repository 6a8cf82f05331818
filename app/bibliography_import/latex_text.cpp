// LaTeX markup in BibTeX values made plain text, for the fields a researcher reads.
#include <cctype>
#include <string>

#include "app/base/unicode_text.h"
#include "app/bibliography_import/entries.h"
#include "common/utf8.h"

namespace quorvel::bibimport {
namespace {

struct Accent {
  char command;
  std::string_view bases;
  std::u32string_view composed;  // the precomposed letter of each base, in order
  char32_t combining;            // for a base without one
};

// Generated from Unicode's canonical compositions for the ASCII letters.
constexpr Accent kAccents[] = {
    {'"', "AaEeHhIiOotUuWwXxYy", U"ÄäËëḦḧÏïÖöẗÜüẄẅẌẍŸÿ", 0x0308},
    {'\'', "AaCcEeGgIiKkLlMmNnOoPpRrSsUuWwYyZz", U"ÁáĆćÉéǴǵÍíḰḱĹĺḾḿŃńÓóṔṕŔŕŚśÚúẂẃÝýŹź", 0x0301},
    {'`', "AaEeIiNnOoUuWwYy", U"ÀàÈèÌìǸǹÒòÙùẀẁỲỳ", 0x0300},
    {'^', "AaCcEeGgHhIiJjOoSsUuWwYyZz", U"ÂâĈĉÊêĜĝĤĥÎîĴĵÔôŜŝÛûŴŵŶŷẐẑ", 0x0302},
    {'~', "AaEeIiNnOoUuVvYy", U"ÃãẼẽĨĩÑñÕõŨũṼṽỸỹ", 0x0303},
    {'=', "AaEeGgIiOoUuYy", U"ĀāĒēḠḡĪīŌōŪūȲȳ", 0x0304},
    {'.', "AaBbCcDdEeFfGgHhIMmNnOoPpRrSsTtWwXxYyZz", U"ȦȧḂḃĊċḊḋĖėḞḟĠġḢḣİṀṁṄṅȮȯṖṗṘṙṠṡṪṫẆẇẊẋẎẏŻż", 0x0307},
    {'u', "AaEeGgIiOoUu", U"ĂăĔĕĞğĬĭŎŏŬŭ", 0x0306},
    {'v', "AaCcDdEeGgHhIijKkLlNnOoRrSsTtUuZz", U"ǍǎČčĎďĚěǦǧȞȟǏǐǰǨǩĽľŇňǑǒŘřŠšŤťǓǔŽž", 0x030C},
    {'H', "OoUu", U"ŐőŰű", 0x030B},
    {'c', "CcDdEeGgHhKkLlNnRrSsTt", U"ÇçḐḑȨȩĢģḨḩĶķĻļŅņŖŗŞşŢţ", 0x0327},
    {'k', "AaEeIiOoUu", U"ĄąĘęĮįǪǫŲų", 0x0328},
    {'r', "AaUuwy", U"ÅåŮůẘẙ", 0x030A},
    {'d', "AaBbDdEeHhIiKkLlMmNnOoRrSsTtUuVvWwYyZz", U"ẠạḄḅḌḍẸẹḤḥỊịḲḳḶḷṂṃṆṇỌọṚṛṢṣṬṭỤụṾṿẈẉỴỵẒẓ", 0x0323},
    {'b', "BbDdhKkLlNnRrTtZz", U"ḆḇḎḏẖḴḵḺḻṈṉṞṟṮṯẔẕ", 0x0331},
};

const Accent* accentFor(char command) {
  for (const Accent& accent : kAccents)
    if (accent.command == command) return &accent;
  return nullptr;
}

struct Named {
  std::string_view command;
  std::string_view text;
};

constexpr Named kNamed[] = {
    {"ss", "ß"},
    {"o", "ø"},
    {"O", "Ø"},
    {"aa", "å"},
    {"AA", "Å"},
    {"ae", "æ"},
    {"AE", "Æ"},
    {"oe", "œ"},
    {"OE", "Œ"},
    {"l", "ł"},
    {"L", "Ł"},
    {"i", "ı"},
    {"j", "ȷ"},
    {"dh", "ð"},
    {"DH", "Ð"},
    {"th", "þ"},
    {"TH", "Þ"},
    {"textendash", "–"},
    {"textemdash", "—"},
    {"ldots", "…"},
    {"dots", "…"},
    {"textquoteleft", "‘"},
    {"textquoteright", "’"},
    {"textquotedblleft", "“"},
    {"textquotedblright", "”"},
    {"textbackslash", "\\"},
    {"LaTeX", "LaTeX"},
    {"TeX", "TeX"},
    {"copyright", "©"},
    {"textregistered", "®"},
    {"texttrademark", "™"},
    {"euro", "€"},
    {"pounds", "£"},
    {"S", "§"},
    {"P", "¶"},
    {"guillemotleft", "«"},
    {"guillemotright", "»"},
    {"alpha", "α"},
    {"beta", "β"},
    {"gamma", "γ"},
    {"delta", "δ"},
    {"mu", "μ"},
    {"pi", "π"},
    {"sigma", "σ"},
    {"lambda", "λ"},
    {"theta", "θ"},
    {"times", "×"},
    {"pm", "±"},
    {"textasciitilde", "~"},
    {"textunderscore", "_"},
    {"&", "&"},
    {"%", "%"},
    {"$", "$"},
    {"#", "#"},
    {"_", "_"},
    {"{", "{"},
    {"}", "}"},
    {" ", " "},
    {"\\", " "},
    {",", " "},
    {";", " "},
    {"-", ""},
    {"/", ""},
};

class Decoder {
 public:
  explicit Decoder(std::string_view text) : text_(text) {}

  std::string run() {
    while (pos_ < text_.size()) step();
    return out_;
  }

 private:
  void step() {
    const char c = text_[pos_];
    if (c == '\\') {
      command();
    } else if (c == '{' || c == '}' || c == '$') {
      ++pos_;
    } else if (c == '~') {
      out_ += ' ';
      ++pos_;
    } else if (text_.substr(pos_, 3) == "---") {
      out_ += "—";
      pos_ += 3;
    } else if (text_.substr(pos_, 2) == "--") {
      out_ += "–";
      pos_ += 2;
    } else if (text_.substr(pos_, 2) == "``") {
      out_ += "“";
      pos_ += 2;
    } else if (text_.substr(pos_, 2) == "''") {
      out_ += "”";
      pos_ += 2;
    } else {
      out_ += c;
      ++pos_;
    }
  }

  // The letter an accent applies to: "{o}", "o", "{\i}", "\i" or " o".
  std::string accentArgument() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    if (pos_ >= text_.size()) return {};
    std::string_view inner;
    if (text_[pos_] == '{') {
      std::size_t depth = 0;
      const std::size_t start = pos_ + 1;
      for (; pos_ < text_.size(); ++pos_) {
        if (text_[pos_] == '{') ++depth;
        if (text_[pos_] == '}' && --depth == 0) break;
      }
      inner = text_.substr(start, std::min(pos_, text_.size()) - start);
      if (pos_ < text_.size()) ++pos_;
    } else if (text_[pos_] == '\\') {
      const std::size_t start = pos_++;
      while (pos_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      inner = text_.substr(start, pos_ - start);
    } else {
      // One whole UTF-8 character.
      const std::size_t length = decodeUtf8At(text_, pos_).length;
      inner = text_.substr(pos_, length);
      pos_ += length;
    }
    // A dotless i or j under an accent is the letter itself.
    if (inner == "\\i") return "i";
    if (inner == "\\j") return "j";
    return Decoder(inner).run();
  }

  void applyAccent(const Accent& accent) {
    const std::string base = accentArgument();
    if (base.empty()) return;
    if (base.size() == 1) {
      const std::size_t at = accent.bases.find(base[0]);
      if (at != std::string_view::npos) {
        appendUtf8(out_, accent.composed[at]);
        return;
      }
    }
    // Compose after the first character, where the accent belongs.
    const std::size_t first = decodeUtf8At(base, 0).length;
    out_ += base.substr(0, first);
    appendUtf8(out_, accent.combining);
    out_ += base.substr(first);
  }

  void command() {
    ++pos_;  // the backslash
    if (pos_ >= text_.size()) return;
    // A backslash before a character outside ASCII escapes nothing: the character stays, whole.
    if (static_cast<unsigned char>(text_[pos_]) >= 0x80) return;
    std::string name;
    if (std::isalpha(static_cast<unsigned char>(text_[pos_]))) {
      while (pos_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_])))
        name += text_[pos_++];
    } else {
      name = text_[pos_++];
    }
    if (name.size() == 1) {
      if (const Accent* accent = accentFor(name[0])) {
        // A letter command is an accent only when it is one letter long (\u, \v, \c, ...).
        applyAccent(*accent);
        return;
      }
    }
    for (const Named& named : kNamed) {
      if (named.command == name) {
        out_ += named.text;
        if (std::isalpha(static_cast<unsigned char>(name[0]))) skipSpaceAfterWord();
        return;
      }
    }
    // Any other command: its arguments carry the text (\emph{x}, \textbf{x}, \url{x}).
    skipSpaceAfterWord();
  }

  void skipSpaceAfterWord() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    // "{\o}rsted" and "\o{}": an empty group after a command name only ends it.
    if (text_.substr(pos_, 2) == "{}") pos_ += 2;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string out_;
};

}  // namespace

std::string latexToText(std::string_view value) {
  return std::string(trimWhiteSpace(library::collapseWhiteSpace(Decoder(value).run())));
}

}  // namespace quorvel::bibimport
