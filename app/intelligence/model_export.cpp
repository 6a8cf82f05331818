/*
 * Turns a stored model version into one export file and hands its bytes to
 * library::saveExportFile. exportModel drives the work: it checks the path, loads the version,
 * builds the whole file in memory and writes it last. The diagram comes from modelSvg, while CSV
 * and Markdown share the rows of hypothesisRows, so both tables agree on codes, paths and support.
 * A PNG is not drawn here: its base64 text arrives with the request and is decoded and checked.
 * Texts shown to the reader pass through ModelLabels, and each format has its own escaping
 * function, which callers apply to a finished cell or text.
 */
#include "app/intelligence/model_export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "app/base/row_values.h"
#include "app/metadata/citations.h"
#include "common/errors.h"

namespace quorvel::intelligence {
namespace {

using nlohmann::json;
namespace rows = library::rows;

// A PNG of a large diagram at twice its size stays well under this.
constexpr std::size_t kMaxPngBytes = 64 * 1024 * 1024;

// The last table ModelLabels consults before it shows the bare key. The views point at string
// literals, so they stay valid as long as the program runs. A new role or relationship type needs
// a line here, or its key is shown.
const std::unordered_map<std::string_view, std::string_view> kEnglish = {
    {"role.iv", "IV"},
    {"role.dv", "DV"},
    {"role.mediator", "Mediator"},
    {"role.moderator", "Moderator"},
    {"role.control", "Control"},
    {"role.other", "Variable"},
    {"column.hypothesis", "Hypothesis"},
    {"column.path", "Path"},
    {"column.type", "Type"},
    {"column.support", "Support"},
    {"column.papers", "Papers"},
    {"support", "{papers} papers, {contradicting} contradicting"},
    {"support.one", "{papers} paper, {contradicting} contradicting"},
    {"support.researcher", "Researcher-defined"},
    {"support.gap", "Hypothesis from an accepted gap"},
    {"type.direct", "direct"},
    {"type.mediation", "mediation"},
    {"type.moderation", "moderation"},
    {"type.control", "control"},
    {"type.association", "association"},
    {"type.other", "other"},
};

constexpr const char* kFontFamily =
    "Inter, 'Segoe UI', 'Helvetica Neue', Arial, 'Noto Sans', 'Noto Sans CJK SC', 'Noto Sans CJK TC', "
    "'Source Han Sans SC', 'PingFang SC', 'PingFang TC', 'Microsoft YaHei', 'Microsoft JhengHei', sans-serif";

// XML 1.0 has no place for C0 controls other than tab and line feed.
std::string xmlText(std::string_view text) {
  // Working byte by byte keeps UTF-8 whole, because each byte of a multi-byte character is 0x80 or
  // above and matches none of the cases. Both quote marks are escaped, so the result fits in
  // attributes as well as in element text: a<"b" becomes a&lt;&quot;b&quot;.
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        if ((byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7F) break;
        out.push_back(c);
    }
  }
  return out;
}

// One decimal place is enough for pixel positions: 12.34 is written as 12.3. snprintf cuts the
// text at the buffer's size instead of writing past it.
std::string number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

// An absent or unknown direction gives an empty text, which callers take as the signal to leave
// out the brackets around the sign.
std::string sign(const std::optional<std::string>& direction) {
  if (!direction) return "";
  if (*direction == "positive") return "+";
  if (*direction == "negative") return "\xE2\x88\x92";  // −
  if (*direction == "mixed") return "\xC2\xB1";         // ±
  if (*direction == "none") return "0";
  return "";
}

// The search goes on after the inserted value, so a value that contains the key is not replaced
// again and the loop ends. The key must not be empty, as an empty key matches everywhere.
std::string replaced(std::string text, const std::string& key, const std::string& value) {
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
  return text;
}

// Counted papers win over the edge's basis: a gap edge that one paper now backs reads "1 paper, 0
// contradicting", and its gap text shows only at zero papers. An evidence edge without papers
// still gets the counted form, with 0.
std::string supportText(const ModelEdge& edge, const ModelLabels& labels) {
  if (edge.basis == "researcher" && edge.support.papers == 0) return labels("support.researcher");
  if (edge.basis == "gap" && edge.support.papers == 0) return labels("support.gap");
  const std::string form = edge.support.papers == 1 ? labels("support.one") : labels("support");
  return replaced(replaced(form, "{papers}", std::to_string(edge.support.papers)), "{contradicting}",
                  std::to_string(edge.support.contradicting));
}

struct Box {
  double x, y, w, h;
  double cx() const { return x + w / 2; }
  double cy() const { return y + h / 2; }
};

// Where the line from the box's centre towards (tx, ty) leaves the box.
std::pair<double, double> boxExit(const Box& box, double tx, double ty) {
  // The vector from the centre to the target is scaled until it touches the border. For a box at
  // (0, 0) of 200 by 50 and the target (300, 25), dx is 200 and dy is 0, so sx is 100 / 200 = 0.5
  // and the exit is (200, 25).
  const double dx = tx - box.cx();
  const double dy = ty - box.cy();
  // Two boxes with the same centre give no direction to follow, so the centre itself is returned.
  if (std::abs(dx) < 1e-9 && std::abs(dy) < 1e-9) return {box.cx(), box.cy()};
  // A line that runs straight along one axis never meets the sides across the other; the huge
  // factor takes that axis out of the minimum and avoids a division by zero.
  const double sx = std::abs(dx) < 1e-9 ? 1e18 : (box.w / 2) / std::abs(dx);
  const double sy = std::abs(dy) < 1e-9 ? 1e18 : (box.h / 2) / std::abs(dy);
  // The smaller factor belongs to the side that is reached first; the larger one would land
  // outside the box.
  const double s = std::min(sx, sy);
  return {box.cx() + dx * s, box.cy() + dy * s};
}

struct RoleColours {
  const char* fill;
  const char* stroke;
};

// The stroke colour also paints the role caption inside the box, so it has to be readable on the
// fill. An unknown role looks like "other".
RoleColours coloursOf(const std::string& role) {
  if (role == "iv") return {"#eef4ff", "#3b6fd8"};
  if (role == "dv") return {"#eefaf2", "#2f9a5b"};
  if (role == "mediator") return {"#fff6e8", "#d08a1e"};
  if (role == "moderator") return {"#f5efff", "#7b52c9"};
  if (role == "control") return {"#f2f3f5", "#7a808a"};
  return {"#ffffff", "#9aa1ab"};
}

// Control characters go first, then a cell with a comma, a quote or a line feed is wrapped in
// quotes and its own quotes are doubled: a "b", c becomes "a ""b"", c". Other cells stay bare.
std::string csvField(std::string_view cell) {
  std::string clean;
  for (const char c : cell) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') continue;
    clean.push_back(c);
  }
  if (clean.find_first_of(",\"\n\r") == std::string::npos) return clean;
  std::string out = "\"";
  for (const char c : clean) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

// A table row must stay on one line and a bare pipe would start a new cell, so line breaks become
// spaces and pipes are escaped. Tabs fall under the control characters that are dropped.
std::string markdownCell(std::string_view cell) {
  std::string out;
  for (const char c : cell) {
    if (c == '|') {
      out += "\\|";
    } else if (c == '\n' || c == '\r') {
      out += ' ';
    } else if (static_cast<unsigned char>(c) >= 0x20) {
      out += c;
    }
  }
  return out;
}

struct HypothesisRow {
  std::string code, path, type, support, papers;
};

// Rows follow the order of the version's edges. The map holds pointers into version.nodes, which
// is why the version must stay unchanged while the rows are built.
std::vector<HypothesisRow> hypothesisRows(const ModelVersion& version, const ModelLabels& labels) {
  std::unordered_map<std::string, const ModelNode*> byId;
  for (const ModelNode& node : version.nodes) byId[node.id] = &node;
  std::vector<HypothesisRow> out;
  int unnumbered = 0;
  for (const ModelEdge& edge : version.edges) {
    const auto from = byId.find(edge.from);
    const auto to = byId.find(edge.to);
    // An edge whose end is not among the nodes has no label to show and gets no row; modelSvg
    // leaves out the same edges.
    if (from == byId.end() || to == byId.end()) continue;
    HypothesisRow row;
    row.code = edge.hypothesis.value_or("");
    // Edges without a code are numbered from above the edge count, which keeps them clear of a
    // draft's own H1, H2 and so on. With 5 edges, two of them without a code, those two become H6
    // and H7.
    if (row.code.empty()) row.code = "H" + std::to_string(version.edges.size() + ++unnumbered);
    row.path = from->second->label + " \xE2\x86\x92 " + to->second->label;  // →
    const std::string mark = sign(edge.direction);
    if (!mark.empty()) row.path += " (" + mark + ")";
    row.type = labels("type." + edge.relationshipType);
    row.support = supportText(edge, labels);
    for (const std::string& title : edge.support.paperTitles) {
      if (!row.papers.empty()) row.papers += "; ";
      row.papers += title;
    }
    out.push_back(std::move(row));
  }
  return out;
}

std::string lowerTail(const std::string& path, std::size_t length) {
  // The length must not exceed the path's size, or the unsigned subtraction wraps round and substr
  // throws. exportModel compares the sizes before it calls this.
  std::string tail = path.substr(path.size() - length);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail;
}

// Each character adds six bits to the buffer and a byte leaves as soon as eight are there. For
// "TQ==", T is 19 and Q is 16, so the buffer holds 19 * 64 + 16 = 1232; shifted right by 4 that is
// 77, the letter M, and the four bits left over are dropped.
std::string decodeBase64(const std::string& text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') {
      value = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      value = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      value = c - '0' + 52;
    } else if (c == '+') {
      value = 62;
    } else if (c == '/') {
      value = 63;
    } else if (c == '=') {
      // Padding ends the data, and whatever follows it is ignored.
      break;
    } else {
      // White space and line breaks are refused too, and so is a data URL, at the colon of its
      // prefix. The caller has to send the bare base64 text.
      throw AppError("The PNG image could not be read.");
    }
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Bits already written stay in the buffer above the new ones; the mask cuts them off, and
      // the unsigned shift lets the oldest fall out at the top.
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace

ModelFormat modelFormatNamed(const std::string& name) {
  if (name == "svg") return ModelFormat::Svg;
  if (name == "png") return ModelFormat::Png;
  if (name == "csv") return ModelFormat::Csv;
  if (name == "markdown") return ModelFormat::Markdown;
  throw AppError("A model is exported as svg, png, csv or markdown.");
}

// The dot is included and the letters are small, as exportModel compares the result with the
// lower-cased end of the path. Markdown files must therefore end in .md, not .markdown.
const char* modelFileExtension(ModelFormat format) {
  switch (format) {
    case ModelFormat::Svg:
      return ".svg";
    case ModelFormat::Png:
      return ".png";
    case ModelFormat::Csv:
      return ".csv";
    case ModelFormat::Markdown:
      return ".md";
  }
  return ".svg";
}

// Anything but an object, such as null or a list, counts as no labels at all, so the export comes
// out in English.
ModelLabels::ModelLabels(const json& labels) : labels_(labels.is_object() ? labels : json::object()) {}

// A label that is missing, empty or not a string falls through to English, and a key unknown there
// too is returned as it stands: a relationship type "causal" without a label would show as
// "type.causal".
std::string ModelLabels::operator()(std::string_view key) const {
  const auto found = labels_.find(std::string(key));
  if (found != labels_.end() && found->is_string() && !found->get<std::string>().empty()) {
    return found->get<std::string>();
  }
  const auto english = kEnglish.find(key);
  return english == kEnglish.end() ? std::string(key) : std::string(english->second);
}

// Works in three steps: measure the nodes to find the canvas, work out where each edge starts and
// ends, then write the text with edges before nodes. SVG paints in document order, so the boxes
// cover any line that passes behind them.
std::string modelSvg(const ModelVersion& version, const ModelLabels& labels) {
  std::unordered_map<std::string, Box> boxes;
  std::unordered_map<std::string, const ModelNode*> byId;
  // left and top start huge so that the first node replaces them. right and bottom start at 0, so
  // the canvas reaches at least to 0 even when all nodes lie at negative positions.
  double right = 0, bottom = 0, left = 1e18, top = 1e18;
  for (const ModelNode& node : version.nodes) {
    const NodeSize size = modelNodeSize(node.label);
    boxes[node.id] = {node.x, node.y, size.width, size.height};
    byId[node.id] = &node;
    left = std::min(left, node.x);
    top = std::min(top, node.y);
    right = std::max(right, node.x + size.width);
    bottom = std::max(bottom, node.y + size.height);
  }
  // Without nodes the huge start values would end up in the viewBox; with zeros the result is an
  // empty canvas of 64 by 64, the two margins.
  if (version.nodes.empty()) left = top = 0;
  const double margin = 32;
  // The viewBox starts at this origin, so nodes keep their stored coordinates, negative ones
  // included. Nodes that span 40 to 540 across give an origin of 8 and a width of 500 + 64 = 564.
  const double originX = left - margin, originY = top - margin;
  const double width = std::max(right - left, 0.0) + 2 * margin;
  const double height = std::max(bottom - top, 0.0) + 2 * margin;

  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" +
         number(height) + "\" viewBox=\"" + number(originX) + " " + number(originY) + " " + number(width) +
         " " + number(height) + "\" font-family=\"" + xmlText(kFontFamily) + "\">\n";
  // A marker does not take on the colour of its line, hence one arrowhead for each of the two line
  // colours. Its size counts in stroke widths: 8 times 1.6 is 12.8 units.
  svg +=
      "<defs><marker id=\"arrow\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"8\" "
      "markerHeight=\"8\" "
      "orient=\"auto-start-reverse\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\"#4a5260\"/></marker>"
      "<marker id=\"arrow-warn\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"8\" "
      "markerHeight=\"8\" "
      "orient=\"auto-start-reverse\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\"#c2413b\"/></marker></defs>\n";
  // Without this plate the background would be transparent, also in an image rasterised from the
  // SVG.
  svg += "<rect x=\"" + number(originX) + "\" y=\"" + number(originY) + "\" width=\"" + number(width) +
         "\" height=\"" + number(height) + "\" fill=\"#ffffff\"/>\n";

  // Where each edge into a node runs, so a moderation can point at the path it moderates (past its label).
  std::unordered_map<std::string, std::pair<double, double>> pathMiddle;
  struct Line {
    const ModelEdge* edge;
    double x1, y1, x2, y2;
  };
  std::vector<Line> lines;
  // Moderations wait for the second loop, because the path they point at may come later in the
  // list and must already be in pathMiddle.
  for (const ModelEdge& edge : version.edges) {
    if (!boxes.contains(edge.from) || !boxes.contains(edge.to) || edge.relationshipType == "moderation")
      continue;
    const Box& a = boxes[edge.from];
    const Box& b = boxes[edge.to];
    const auto [x1, y1] = boxExit(a, b.cx(), b.cy());
    const auto [x2, y2] = boxExit(b, a.cx(), a.cy());
    lines.push_back({&edge, x1, y1, x2, y2});
    // try_emplace keeps the first path into a node, so all moderations of that node meet the same
    // line. On a path from x = 200 to x = 300 the point lies at 262, while the path's tag sits at
    // 0.35, at 235.
    pathMiddle.try_emplace(edge.to, std::make_pair(x1 + (x2 - x1) * 0.62, y1 + (y2 - y1) * 0.62));
  }
  for (const ModelEdge& edge : version.edges) {
    if (!boxes.contains(edge.from) || !boxes.contains(edge.to) || edge.relationshipType != "moderation")
      continue;
    const Box& a = boxes[edge.from];
    const auto middle = pathMiddle.find(edge.to);
    if (middle != pathMiddle.end()) {
      const auto [x1, y1] = boxExit(a, middle->second.first, middle->second.second);
      lines.push_back({&edge, x1, y1, middle->second.first, middle->second.second});
    } else {
      // No drawn path leads to this node, so the moderation ends at the node's own box like any
      // other edge.
      const Box& b = boxes[edge.to];
      const auto [x1, y1] = boxExit(a, b.cx(), b.cy());
      const auto [x2, y2] = boxExit(b, a.cx(), a.cy());
      lines.push_back({&edge, x1, y1, x2, y2});
    }
  }
  svg += "<g class=\"edges\" fill=\"none\">\n";
  for (const Line& line : lines) {
    const ModelEdge& edge = *line.edge;
    // A single contradicting paper turns the line and its arrowhead red, however many papers
    // support the edge.
    const bool contradicted = edge.support.contradicting > 0;
    std::string style = contradicted ? "stroke=\"#c2413b\"" : "stroke=\"#4a5260\"";
    // Dotted: drawn by the researcher; dashed: a hypothesis from a gap, or a moderation.
    if (edge.researcherDefined) {
      style += " stroke-dasharray=\"2 3\"";
    } else if (edge.basis == "gap" || edge.relationshipType == "moderation") {
      style += " stroke-dasharray=\"6 4\"";
    }
    svg += "<line x1=\"" + number(line.x1) + "\" y1=\"" + number(line.y1) + "\" x2=\"" + number(line.x2) +
           "\" y2=\"" + number(line.y2) + "\" " + style + " stroke-width=\"1.6\" marker-end=\"url(#" +
           (contradicted ? "arrow-warn" : "arrow") + ")\"/>\n";
    // The tag joins code and sign: "H2 (+)" with both, "(+)" without a code, and nothing is drawn
    // when both are missing.
    std::string tag = edge.hypothesis.value_or("");
    const std::string mark = sign(edge.direction);
    if (!mark.empty()) tag += (tag.empty() ? "" : " ") + std::string("(") + mark + ")";
    if (!tag.empty()) {
      // Short of the middle, where a moderation's arrow meets the path, on a white plate over the line.
      const double mx = line.x1 + (line.x2 - line.x1) * 0.35;
      const double my = line.y1 + (line.y2 - line.y1) * 0.35;
      // The width is estimated, since no font is measured here: 8 for padding, 6.6 for each ASCII
      // character and 11 for any other. "H1 (+)" gives 8 + 6 * 6.6 = 47.6.
      double tagWidth = 8;
      for (std::size_t i = 0; i < tag.size();) {
        const auto c = static_cast<unsigned char>(tag[i]);
        // The first byte of a UTF-8 character tells its length, so the minus sign of three bytes
        // counts once and not three times.
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        tagWidth += c < 0x80 ? 6.6 : 11;
      }
      svg += "<rect x=\"" + number(mx - tagWidth / 2) + "\" y=\"" + number(my - 8) + "\" width=\"" +
             number(tagWidth) + "\" height=\"16\" rx=\"3\" fill=\"#ffffff\" fill-opacity=\"0.92\"/>\n";
      svg += "<text x=\"" + number(mx) + "\" y=\"" + number(my + 4) +
             "\" font-size=\"11\" text-anchor=\"middle\" fill=\"#4a5260\">" + xmlText(tag) + "</text>\n";
    }
  }
  svg += "</g>\n<g class=\"nodes\">\n";
  for (const ModelNode& node : version.nodes) {
    // The same measurement as in the first loop, so the box drawn here is the one the edges were
    // cut at.
    const NodeSize size = modelNodeSize(node.label);
    const RoleColours colours = coloursOf(node.role);
    svg += "<g class=\"node\"><rect x=\"" + number(node.x) + "\" y=\"" + number(node.y) + "\" width=\"" +
           number(size.width) + "\" height=\"" + number(size.height) + "\" rx=\"8\" fill=\"" + colours.fill +
           "\" stroke=\"" + colours.stroke + "\" stroke-width=\"1.5\"" +
           (node.researcherDefined ? " stroke-dasharray=\"4 3\"" : "") + "/>\n";
    svg += "<text x=\"" + number(node.x + 12) + "\" y=\"" + number(node.y + 18) +
           "\" font-size=\"10\" font-weight=\"600\" fill=\"" + colours.stroke + "\">" +
           xmlText(labels("role." + node.role)) + "</text>\n";
    // The whole label, for search and screen readers; the lines below show it wrapped.
    svg += "<text x=\"" + number(node.x + 12) + "\" y=\"" + number(node.y + 36) +
           "\" font-size=\"13\" fill=\"#1d2330\"><title>" + xmlText(node.label) + "</title>";
    // Each line sets x again, as a tspan would otherwise go on where the last one ended. The first
    // keeps the baseline 36 below the top of the box and each later one moves down 17, so a third
    // line stands at 70.
    for (std::size_t i = 0; i < size.lines.size(); ++i) {
      svg += "<tspan x=\"" + number(node.x + 12) + "\"" + (i == 0 ? "" : " dy=\"17\"") + ">" +
             xmlText(size.lines[i]) + "</tspan>";
    }
    svg += "</text></g>\n";
  }
  svg += "</g>\n</svg>\n";
  return svg;
}

std::string modelHypothesesCsv(const ModelVersion& version, const ModelLabels& labels) {
  // The byte order mark lets spreadsheet programs recognise UTF-8, without which Chinese labels
  // and the arrows may be misread.
  std::string out = "\xEF\xBB\xBF";
  out += csvField(labels("column.hypothesis")) + "," + csvField(labels("column.path")) + "," +
         csvField(labels("column.type")) + "," + csvField(labels("column.support")) + "," +
         csvField(labels("column.papers")) + "\r\n";
  for (const HypothesisRow& row : hypothesisRows(version, labels)) {
    out += csvField(row.code) + "," + csvField(row.path) + "," + csvField(row.type) + "," +
           csvField(row.support) + "," + csvField(row.papers) + "\r\n";
  }
  return out;
}

std::string modelHypothesesMarkdown(const ModelVersion& version, const std::string& title,
                                    const ModelLabels& labels) {
  std::string out = "# " + markdownCell(title) + "\n\n";
  // The delimiter row has five cells and must keep as many as the header and the rows below.
  out += "| " + markdownCell(labels("column.hypothesis")) + " | " + markdownCell(labels("column.path")) +
         " | " + markdownCell(labels("column.type")) + " | " + markdownCell(labels("column.support")) +
         " | " + markdownCell(labels("column.papers")) + " |\n|---|---|---|---|---|\n";
  for (const HypothesisRow& row : hypothesisRows(version, labels)) {
    out += "| " + markdownCell(row.code) + " | " + markdownCell(row.path) + " | " + markdownCell(row.type) +
           " | " + markdownCell(row.support) + " | " + markdownCell(row.papers) + " |\n";
  }
  return out;
}

nlohmann::ordered_json toJson(const ModelExportResult& result) {
  return nlohmann::ordered_json{{"path", result.path}, {"bytes", result.bytes}};
}

// The file is touched only in the last step, so a bad path, a bad image or a failed load leaves an
// existing file as it was.
ModelExportResult exportModel(db::Database& db, const ModelExport& request) {
  const std::string extension = modelFileExtension(request.format);
  if (request.path.empty() || request.path.front() != '/') {
    throw AppError("The model can only be saved to a full path.");
  }
  // The size test must come first, since lowerTail cannot take more characters than the path has.
  // Case does not matter: "/a/Model.SVG" passes for .svg.
  if (request.path.size() <= extension.size() || lowerTail(request.path, extension.size()) != extension) {
    throw AppError("A model in this format is saved to a file ending in " + extension + ".");
  }
  const ModelVersion version = loadModelVersion(db, request.modelId, request.version);
  const ModelLabels labels(request.labels);
  std::string bytes;
  switch (request.format) {
    case ModelFormat::Svg:
      bytes = modelSvg(version, labels);
      break;
    case ModelFormat::Png:
      // The limit is applied to the text before decoding, so an oversized image costs no second
      // buffer. Four characters carry three bytes, and the extra 4 make room for a last, padded
      // group.
      if (request.pngBase64.size() > kMaxPngBytes / 3 * 4 + 4) throw AppError("The PNG image is too large.");
      bytes = decodeBase64(request.pngBase64);
      // The eight bytes are the PNG signature. Shorter data is refused before the comparison.
      if (bytes.size() < 8 || bytes.compare(0, 8, "\x89PNG\r\n\x1A\n") != 0) {
        throw AppError("The PNG image could not be read.");
      }
      break;
    case ModelFormat::Csv:
      bytes = modelHypothesesCsv(version, labels);
      break;
    case ModelFormat::Markdown: {
      // The version does not carry the model's name, so it is read here for the heading; if the
      // row is gone, the heading is empty.
      const json model = db.select("SELECT name FROM models WHERE id = $1", {request.modelId});
      bytes = modelHypothesesMarkdown(version, model.empty() ? "" : rows::text(model.at(0), "name"), labels);
      break;
    }
  }
  library::saveExportFile(db, request.path, bytes, "Unable to write the model file: ");
  return {request.path, static_cast<std::int64_t>(bytes.size())};
}

}  // namespace quorvel::intelligence
